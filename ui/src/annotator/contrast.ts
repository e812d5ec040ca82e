// Contrast between two colours as the Web Content Accessibility Guidelines
// measure it, and the background of the box a text is typed into.

// A colour as "#" and six hexadecimal digits; anything else counts as black.
function channels(color: string): [number, number, number] {
  const match = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(color.trim());
  if (!match) return [0, 0, 0];
  return [parseInt(match[1]!, 16), parseInt(match[2]!, 16), parseInt(match[3]!, 16)];
}

// Relative luminance of an sRGB colour given as 0–255 channels.
export function luminanceOf([r, g, b]: readonly number[]): number {
  const linear = (v: number) => {
    const c = v / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(r!) + 0.7152 * linear(g!) + 0.0722 * linear(b!);
}

export function contrastRatio(a: readonly number[], b: readonly number[]): number {
  const la = luminanceOf(a);
  const lb = luminanceOf(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

const BLACK = [0, 0, 0] as const;
const WHITE = [255, 255, 255] as const;

// The editing box is opaque black or white, whichever stands further from the
// text's colour: whatever lies under the box and whatever colour is chosen,
// the text being typed keeps a contrast of at least 4.58:1 (the worst colour
// stands equally far from both).
export function typingBackground(color: string): '#000000' | '#ffffff' {
  const text = channels(color);
  return contrastRatio(text, BLACK) >= contrastRatio(text, WHITE) ? '#000000' : '#ffffff';
}
