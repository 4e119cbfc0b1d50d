import { describe, expect, it } from 'vitest';
import {
  FILE_END_FRAME,
  downloadName,
  fileStartFrame,
  formatFileSize,
  parseFileTextFrame,
  sliceRanges,
} from './fileFormat';

describe('slicing a file', () => {
  it.each([
    [40_000, [16_384, 16_384, 7_232]],
    [16_384, [16_384]],
    [16_385, [16_384, 1]],
    [1, [1]],
    [0, []],
  ])('%i bytes -> %j', (size, expected) => {
    const ranges = [...sliceRanges(size)];
    expect(ranges.map(([start, end]) => end - start)).toEqual(expected);
    // Consecutive and covering the whole file.
    ranges.forEach(([start], index) => expect(start).toBe(index * 16_384));
  });
});

describe('frames', () => {
  it('writes the start frame with its keys in order, and the end frame', () => {
    expect(fileStartFrame('a.png', 40_000, 'image/png')).toBe(
      '{"type":"file-start","name":"a.png","size":40000,"fileType":"image/png"}',
    );
    expect(FILE_END_FRAME).toBe('{"type":"file-end"}');
  });

  it.each([
    ['{"type":"file-start","name":"a","size":3,"fileType":"text/plain"}', { type: 'file-start', name: 'a', size: 3, fileType: 'text/plain' }],
    ['{"type":"file-end"}', { type: 'file-end' }],
    ['{"type":"file-start"}', { type: 'file-start', name: '', size: 0, fileType: '' }],
    ['{"type":"file-start","name":7,"size":"9","fileType":null}', { type: 'file-start', name: '', size: 0, fileType: '' }],
    ['{"type":"file-start","name":"a","size":-1,"fileType":""}', { type: 'file-start', name: 'a', size: 0, fileType: '' }],
    ['{"type":"file-start","name":"a","size":1,"fileType":"","transfer":"file-17-2"}', { type: 'file-start', name: 'a', size: 1, fileType: '', transfer: 'file-17-2' }],
    ['{"type":"file-start","name":"a","size":1,"fileType":"","transfer":"../x"}', { type: 'file-start', name: 'a', size: 1, fileType: '' }],
    ['{"type":"file-cancel","side":"receiver","transfer":"file-17-2"}', { type: 'file-cancel', side: 'receiver', transfer: 'file-17-2' }],
    ['{"type":"file-cancel","side":"receiver","transfer":7}', { type: 'file-cancel', side: 'receiver' }],
    ['{"type":"file-cancel","side":"both"}', null],
    ['not json', null],
    ['"file-end"', null],
    ['null', null],
    ['{"type":"chat","text":"x"}', null],
  ])('reads %s', (text, expected) => {
    expect(parseFileTextFrame(text)).toEqual(expected);
  });
});

describe('size display', () => {
  it.each([
    [0, '0 KB'],
    [undefined, '0 KB'],
    [Number.NaN, '0 KB'],
    [511, '0 KB'],
    [512, '1 KB'],
    [40_000, '39 KB'],
    [1_048_576, '1024 KB'],
    [1_048_577, '1.0 MB'],
    [2_621_440, '2.5 MB'],
    // 1.25 MiB: the half rounds up.
    [1_310_720, '1.3 MB'],
    [52_428_800, '50.0 MB'],
  ])('%s bytes -> %s', (bytes, expected) => {
    expect(formatFileSize(bytes)).toBe(expected);
  });
});

describe('download names', () => {
  it.each([
    ['report.pdf', 'report.pdf'],
    ['', 'file'],
    [undefined, 'file'],
    ['../../etc/passwd', '_.._etc_passwd'],
    ['..\\..\\Windows\\System32\\evil.dll', '_.._Windows_System32_evil.dll'],
    ['/abs/path.txt', '_abs_path.txt'],
    ['C:\\Users\\x.txt', 'C__Users_x.txt'],
    ['..', 'file'],
    ['.bashrc', 'bashrc'],
    ['name. . ', 'name'],
    ['a<b>c:d"e|f?g*h', 'a_b_c_d_e_f_g_h'],
    ['line\nbreak\u0000.txt', 'line_break_.txt'],
    ['photo\u202Egpj.exe', 'photogpj.exe'],
    ['CON', '_CON'],
    ['nul.txt', '_nul.txt'],
    ['console.txt', 'console.txt'],
    ['  spaced name.doc  ', 'spaced name.doc'],
    ['Grüße 📷.png', 'Grüße 📷.png'],
  ])('%j -> %j', (name, expected) => {
    expect(downloadName(name)).toBe(expected);
  });

  it('cuts an overlong name before its extension', () => {
    const name = downloadName(`${'a'.repeat(300)}.tar.gz`);
    expect(name.length).toBe(200);
    expect(name.endsWith('a.gz')).toBe(true);
    const emoji = downloadName(`${'📷'.repeat(250)}.png`);
    expect(Array.from(emoji)).toHaveLength(200);
    expect(emoji.endsWith('📷.png')).toBe(true);
  });
});
