// The window shell around the page, in the real application under Xvfb with a
// window manager: the window's configuration and its operations, what the page may
// and may not do to the window, link handling, permissions and downloads.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fakeUrlHandler, sleep, startApp, startWindowManager, startXvfb, tempDir, waitFor, windowDriver } from './harness.mjs';

const SCREEN = { width: 1920, height: 1080 };

let xvfb;
let wm;
let app;
let windowId;
let opener;
let home;
let x, xprop, geometry, waitForGeometry, innerSize, waitForInnerSize; // the window's driver, once it is open

/** A fixed square in the page whose mousedown starts dragging, like the title bar. */
async function installDragHandle() {
  await app.evaluate(`(() => {
    document.getElementById('it-drag')?.remove();
    const handle = document.createElement('div');
    handle.id = 'it-drag';
    handle.style.cssText = 'position:fixed;left:300px;top:300px;width:100px;height:100px;z-index:2147483647;background:#f80';
    handle.addEventListener('mousedown', (event) => {
      event.stopPropagation();
      event.preventDefault();
      if (event.button === 0) window.nativeBridge.window.startDragging();
    }, true);
    document.body.appendChild(handle);
    return true;
  })()`);
}

before(async () => {
  xvfb = await startXvfb(SCREEN);
  wm = await startWindowManager(xvfb.display);
  opener = fakeUrlHandler();
  home = tempDir('orvanta-home-');
  fs.mkdirSync(path.join(home, 'Downloads'));
  fs.mkdirSync(path.join(home, 'Videos'));
  app = await startApp({ display: xvfb.display, env: { ...opener.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') } });
  windowId = await app.windowId();
  ({ x, xprop, geometry, waitForGeometry, innerSize, waitForInnerSize } = windowDriver(xvfb.display, app, windowId));
});

after(async () => {
  await app?.stop();
  await wm?.stop();
  await xvfb?.stop();
});

describe('the main window', () => {
  test('opens at 960 x 640, titled "Orvanta", labelled "main", visible and focused', async () => {
    assert.deepEqual(await innerSize(), [960, 640]);
    const { width, height } = await geometry();
    assert.deepEqual([width, height], [960, 640]);
    const props = await xprop('WM_NAME', 'WM_WINDOW_ROLE', '_NET_WM_STATE');
    assert.match(props, /WM_NAME\(\w+\) = "Orvanta"/);
    assert.match(props, /WM_WINDOW_ROLE\(STRING\) = "main"/);
    assert.doesNotMatch(props, /HIDDEN|MAXIMIZED|FULLSCREEN/);
    assert.equal(await app.evaluate('document.visibilityState'), 'visible');
    await waitFor(() => app.evaluate('document.hasFocus()'), 'the window to have focus');
  });

  test('has no system frame, a minimum size and the 512 x 512 icon', async () => {
    // Motif hints: flags announce decorations (bit 1), decorations none.
    const motif = await xprop('_MOTIF_WM_HINTS');
    const [flags, , decorations] = motif.split('=')[1].split(',').map((v) => Number(v.trim()));
    assert.ok(flags & 2, motif);
    assert.equal(decorations, 0, motif);
    assert.match(await xprop('WM_NORMAL_HINTS'), /minimum size: 920 by 550/);
    assert.match(await xprop('-len', '8', '_NET_WM_ICON'), /Icon \(512 x 512\)/);
  });

  test('leaves its placement to the system: no position requested, none centred by the app', async () => {
    const hints = await xprop('WM_NORMAL_HINTS');
    assert.doesNotMatch(hints, /location|gravity: Center/i, hints);
  });

  test('cannot be made smaller than 920 x 550 but grows freely', async () => {
    await x('windowsize', windowId, '500', '300');
    await waitForInnerSize(920, 550);
    await x('windowsize', windowId, '1000', '700');
    await waitForInnerSize(1000, 700);
    await x('windowsize', windowId, '960', '640');
    await waitForInnerSize(960, 640);
  });

  test('resizes from its edges with the pointer', async () => {
    const start = await geometry();
    // Press inside the bottom-right corner band and pull outwards.
    await x('mousemove', String(start.x + start.width - 2), String(start.y + start.height - 2));
    await sleep(100);
    await x('mousedown', '1');
    await x('mousemove', String(start.x + start.width + 40), String(start.y + start.height + 20));
    await sleep(100);
    await x('mousemove', String(start.x + start.width + 60), String(start.y + start.height + 40));
    await sleep(200);
    await x('mouseup', '1');
    await waitForGeometry({ width: start.width + 62, height: start.height + 42 }, 'the window to grow from its corner');
    // And down to the minimum, no further, from the left edge.
    const grown = await geometry();
    await x('mousemove', String(grown.x + 2), String(grown.y + 200));
    await sleep(100);
    await x('mousedown', '1');
    await x('mousemove', String(grown.x + 400), String(grown.y + 200));
    await sleep(100);
    await x('mousemove', String(grown.x + 600), String(grown.y + 200));
    await sleep(200);
    await x('mouseup', '1');
    await waitForInnerSize(920, grown.height);
    await x('windowsize', windowId, '960', '640');
    await waitForInnerSize(960, 640);
  });

  test('moves by the page\'s drag region; a double click there toggles maximise', async () => {
    await installDragHandle();
    const start = await geometry();
    await x('mousemove', String(start.x + 350), String(start.y + 350));
    await sleep(100);
    await x('mousedown', '1');
    await sleep(200);
    await x('mousemove', String(start.x + 400), String(start.y + 380));
    await sleep(100);
    await x('mousemove', String(start.x + 470), String(start.y + 430));
    await sleep(300);
    await x('mouseup', '1');
    await waitForGeometry({ x: start.x + 120, y: start.y + 80 }, 'the window to follow the drag');
    assert.deepEqual(await innerSize(), [960, 640]);

    const doubleClickHandle = async () => {
      const now = await geometry();
      await sleep(600); // well past the double-click interval since the last press
      await x('mousemove', String(now.x + 350), String(now.y + 350));
      await x('click', '--repeat', '2', '--delay', '80', '1');
    };
    await doubleClickHandle();
    await waitForInnerSize(SCREEN.width, SCREEN.height);
    assert.match(await xprop('_NET_WM_STATE'), /MAXIMIZED_HORZ/);
    await doubleClickHandle();
    await waitForInnerSize(960, 640);
    await app.evaluate('document.getElementById("it-drag").remove(); true');
  });

  test('toggleMaximize maximises and restores', async () => {
    await app.evaluate('window.nativeBridge.window.toggleMaximize()');
    await waitForInnerSize(SCREEN.width, SCREEN.height);
    assert.match(await xprop('_NET_WM_STATE'), /MAXIMIZED_VERT.*MAXIMIZED_HORZ|MAXIMIZED_HORZ.*MAXIMIZED_VERT/);
    await app.evaluate('window.nativeBridge.window.toggleMaximize()');
    await waitForInnerSize(960, 640);
    assert.doesNotMatch(await xprop('_NET_WM_STATE'), /MAXIMIZED/);
  });

  test('minimize iconifies the window and hides the page', async () => {
    await app.evaluate('window.nativeBridge.window.minimize()');
    await waitFor(async () => /window state: Iconic/.test(await xprop('WM_STATE')), 'the window to be iconic');
    await waitFor(async () => (await app.evaluate('document.visibilityState')) === 'hidden', 'the page to be hidden');
    await x('windowactivate', '--sync', windowId);
    await waitFor(async () => (await app.evaluate('document.visibilityState')) === 'visible', 'the page to show again');
  });

  test('Ctrl + wheel reaches the page but never zooms it', async () => {
    await app.evaluate(`window.__wheels = [];
      window.addEventListener('wheel', (event) => window.__wheels.push(event.ctrlKey), { passive: true }); true`);
    const { x: left, y: top } = await geometry();
    await x('mousemove', String(left + 500), String(top + 300));
    await x('keydown', 'ctrl');
    await x('click', '4');
    await x('click', '4');
    await x('click', '5');
    await x('keyup', 'ctrl');
    await waitFor(() => app.evaluate('window.__wheels.length >= 3'), 'the wheel events');
    await sleep(300);
    assert.deepEqual(await app.evaluate('[window.__wheels.every(Boolean), window.devicePixelRatio, window.innerWidth]'),
      [true, 1, 960]);
  });

  test('the page cannot resize, move or retitle the window', async () => {
    const before = await geometry();
    await app.evaluate(`window.resizeTo(500, 400); window.moveTo(700, 500); window.resizeBy(300, 300);
      document.title = 'Retitled by the page'; true`);
    await sleep(500);
    assert.deepEqual(await geometry(), before);
    assert.match(await xprop('WM_NAME'), /= "Orvanta"/);
  });

  test('the Fullscreen API fills the screen and gives it back', async () => {
    await app.evaluate('document.documentElement.requestFullscreen()', { userGesture: true });
    await waitForInnerSize(SCREEN.width, SCREEN.height);
    assert.match(await xprop('_NET_WM_STATE'), /FULLSCREEN/);
    await app.evaluate('document.exitFullscreen()');
    await waitForInnerSize(960, 640);
    assert.doesNotMatch(await xprop('_NET_WM_STATE'), /FULLSCREEN/);
  });
});

describe('links', () => {
  test('openUrl hands http, https, mailto and tel to the system and refuses the rest', async () => {
    const allowed = ['https://example.com/a?b=c', 'http://example.com/', 'mailto:someone@example.com', 'tel:+15550100'];
    for (const url of allowed) {
      assert.equal(await app.evaluate(`window.nativeBridge.openUrl(${JSON.stringify(url)}).then(() => 'opened', (e) => e)`), 'opened', url);
    }
    const refused = ['javascript:alert(1)', 'file:///etc/passwd', 'orvanta://localhost/index.html', 'data:text/html,x',
      'ftp://example.com/', 'smb://host/share', 'not a url', ''];
    for (const url of refused) {
      assert.match(await app.evaluate(`window.nativeBridge.openUrl(${JSON.stringify(url)}).then(() => 'opened', (e) => e)`),
        /only http, https, mailto and tel/, url);
    }
    await waitFor(() => opener.opened().length >= allowed.length, 'the system handler');
    assert.deepEqual(opener.opened().sort(), [...allowed].sort());
  });

  test('target="_blank" links and window.open go to the system handler, never into the app', async () => {
    const before = opener.opened().length;
    await app.evaluate(`(() => {
      const link = document.createElement('a');
      link.href = 'https://example.org/blank-link';
      link.target = '_blank';
      document.body.appendChild(link);
      link.click();
      link.remove();
      window.open('https://example.net/popup');
      window.open('file:///etc/passwd');
      window.open('javascript:void(0)');
      return true;
    })()`, { userGesture: true });
    await waitFor(() => opener.opened().length >= before + 2, 'the system handler');
    await sleep(300);
    assert.deepEqual(opener.opened().slice(before).sort(), ['https://example.net/popup', 'https://example.org/blank-link']);
    assert.equal((await app.targets()).filter((t) => t.type === 'page').length, 1);
  });

  test('the page itself never leaves the app\'s origin; web addresses open outside', async () => {
    let before = opener.opened().length;
    await app.evaluate(`window.location.href = 'file:///etc/passwd'; true`);
    await app.evaluate(`window.location.href = 'https://example.com/away'; true`);
    await waitFor(() => opener.opened().length > before, 'the system handler');
    assert.deepEqual(opener.opened().slice(before), ['https://example.com/away']);
    assert.equal(await app.evaluate('window.location.href'), 'orvanta://localhost/index.html');
    before = opener.opened().length;
    await app.evaluate(`(() => {
      const link = document.createElement('a');
      link.id = 'it-link';
      link.href = 'https://example.com/clicked';
      link.textContent = 'web link';
      link.style.cssText = 'position:fixed;left:10px;top:200px;width:200px;height:40px;display:block;z-index:2147483647;background:#fff';
      document.body.appendChild(link);
      return true;
    })()`);
    const { x: left, y: top } = await geometry();
    await x('mousemove', String(left + 50), String(top + 215));
    await x('click', '1');
    await waitFor(() => opener.opened().length > before, 'the system handler');
    assert.deepEqual(opener.opened().slice(before), ['https://example.com/clicked']);
    assert.equal(await app.evaluate('window.location.href'), 'orvanta://localhost/index.html');
    await app.evaluate('document.getElementById("it-link").remove(); true');
  });
});

describe('permissions', () => {
  test('desktop capture is granted to the app without a prompt', async () => {
    const track = await app.evaluate(`navigator.mediaDevices.getDisplayMedia({ video: true }).then((stream) => {
      const [track] = stream.getVideoTracks();
      const settings = track.getSettings();
      stream.getTracks().forEach((t) => t.stop());
      return { kind: track.kind, width: settings.width, height: settings.height };
    }, (e) => e.name)`, { userGesture: true });
    assert.equal(track.kind, 'video', JSON.stringify(track));
  });

  test('notifications and geolocation are denied', async () => {
    assert.equal(await app.evaluate('Notification.requestPermission()', { userGesture: true }), 'denied');
    const geolocation = await app.evaluate(`new Promise((resolve) => navigator.geolocation.getCurrentPosition(
      () => resolve('granted'), (error) => resolve(error.code), { timeout: 5000 }))`);
    assert.equal(geolocation, 1); // PERMISSION_DENIED
  });

  test('the clipboard can be written but not read', async () => {
    assert.equal(await app.evaluate(`navigator.clipboard.writeText('orvanta').then(() => 'written', (e) => e.name)`,
      { userGesture: true }), 'written');
    assert.notEqual(await app.evaluate(`navigator.clipboard.readText().then((t) => 'read:' + t, (e) => e.name)`,
      { userGesture: true }), 'read:orvanta');
  });
});

describe('downloads', () => {
  const visibleSaveDialog = async () => {
    const { stdout } = await x('search', '--onlyvisible', '--name', '^Save File$').catch(() => ({ stdout: '' }));
    return stdout.trim().split('\n').filter(Boolean)[0];
  };
  // Accepts the proposed name with Return; `saved` tells when the file is there. A
  // dialog still building its widgets on a loaded machine can lose the key, so it is
  // pressed again while the dialog stays; a dialog gone before it was seen has
  // already been answered, and then the file is there.
  const acceptSaveDialog = async (saved) => {
    const dialog = await waitFor(async () => (await visibleSaveDialog()) || (saved() && 'answered'), 'the save dialog');
    if (dialog === 'answered') return;
    await waitFor(async () => {
      if (saved() || !(await visibleSaveDialog())) return true;
      await x('windowactivate', '--sync', dialog).catch(() => {});
      await sleep(300);
      await x('key', '--window', dialog, 'Return').catch(() => {});
      await sleep(700);
      return saved() || !(await visibleSaveDialog());
    }, 'the save dialog to close', 15000, 0);
  };

  test('a download asks where to save, in Downloads, under a safe name', async () => {
    await app.download('report: "final"?.txt', 'saved by orvanta');
    const downloads = path.join(home, 'Downloads');
    await acceptSaveDialog(() => fs.readdirSync(downloads).some((f) => !f.endsWith('.download') && !f.startsWith('.')));
    const saved = await waitFor(() => {
      const files = fs.readdirSync(downloads).filter((f) => !f.endsWith('.download') && !f.startsWith('.'));
      return files.length === 1 && fs.readFileSync(path.join(downloads, files[0]), 'utf8') === 'saved by orvanta' && files[0];
    }, 'the saved file', 15000);
    assert.doesNotMatch(saved, /[:"?<>|*\\/]/);
    assert.match(saved, /^report.*final.*\.txt$/);
  });

  test('a video is offered in Videos, and the chat log that follows it is saved beside it without a second question', async () => {
    await app.download('Orvanta recording 123.webm', 'not really a video', 'video/webm');
    const videos = path.join(home, 'Videos');
    const saved = () => fs.readdirSync(videos).filter((f) => !f.endsWith('.download') && !f.startsWith('.')).sort();
    await acceptSaveDialog(() => saved().length > 0);
    await waitFor(() => saved().length === 1, 'the saved video', 15000);
    await app.download('Orvanta recording 123 chat.txt', 'Me: hello');
    await waitFor(() => saved().length === 2, 'the chat log beside the video', 15000);
    assert.deepEqual(saved(), ['Orvanta recording 123 chat.txt', 'Orvanta recording 123.webm']);
    assert.equal(fs.readFileSync(path.join(videos, 'Orvanta recording 123 chat.txt'), 'utf8'), 'Me: hello');
    const { stdout } = await x('search', '--onlyvisible', '--name', '^Save File$').catch(() => ({ stdout: '' }));
    assert.equal(stdout.trim(), '', 'no second save dialog');
  });

  test('a chat log asked for together with its video, as the recordings library does, waits for the video\'s answer', async () => {
    await app.evaluate(`(() => {
      for (const [name, body, type] of [['Orvanta recording 456.webm', 'video', 'video/webm'],
                                        ['Orvanta recording 456 chat.txt', 'Partner: hi', 'text/plain']]) {
        const link = document.createElement('a');
        link.href = URL.createObjectURL(new Blob([body], { type }));
        link.download = name;
        document.body.appendChild(link);
        link.click();
        link.remove();
      }
      return true;
    })()`, { userGesture: true });
    const videos = path.join(home, 'Videos');
    const saved = () => fs.readdirSync(videos).filter((f) => f.includes('456') && !f.endsWith('.download') && !f.startsWith('.')).sort();
    await acceptSaveDialog(() => saved().length > 0);
    await waitFor(() => saved().length === 2, 'the video and its chat log', 15000);
    assert.deepEqual(saved(), ['Orvanta recording 456 chat.txt', 'Orvanta recording 456.webm']);
    assert.equal(fs.readFileSync(path.join(videos, 'Orvanta recording 456 chat.txt'), 'utf8'), 'Partner: hi');
    const { stdout } = await x('search', '--onlyvisible', '--name', '^Save File$').catch(() => ({ stdout: '' }));
    assert.equal(stdout.trim(), '', 'no second save dialog');
  });
});
