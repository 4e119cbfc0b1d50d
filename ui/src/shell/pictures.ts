// Contact pictures: a picked image file becomes a data URL of at most 256 × 256 pixels,
// so that a contact list with pictures stays far below the local-storage quota.

export const MAX_PICTURE_SIDE = 256;

/** The size that fits (width, height) within max × max, keeping the proportions; never enlarged. */
export function fitWithin(width: number, height: number, max = MAX_PICTURE_SIDE): { width: number; height: number } {
  const scale = Math.min(1, max / Math.max(width, height, 1));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

/** The page's image decoding and drawing, behind one call. */
export type PictureReader = (file: Blob) => Promise<string>;

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('The picture could not be read'));
    reader.readAsDataURL(file);
  });
}

function decode(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('The picture could not be decoded'));
    image.src = url;
  });
}

/**
 * Reads an image file in the browser: pictures within the limit are kept as they are;
 * larger ones are drawn scaled down (PNG keeps transparency, everything else is JPEG).
 */
export const browserPictureReader: PictureReader = async (file) => {
  const original = await readAsDataUrl(file);
  const image = await decode(original);
  const { naturalWidth: width, naturalHeight: height } = image;
  if (width <= MAX_PICTURE_SIDE && height <= MAX_PICTURE_SIDE) return original;
  const size = fitWithin(width, height);
  const canvas = document.createElement('canvas');
  canvas.width = size.width;
  canvas.height = size.height;
  const context = canvas.getContext('2d');
  if (!context) throw new Error('The picture could not be scaled');
  context.imageSmoothingQuality = 'high';
  context.drawImage(image, 0, 0, size.width, size.height);
  return file.type === 'image/png' ? canvas.toDataURL('image/png') : canvas.toDataURL('image/jpeg', 0.85);
};
