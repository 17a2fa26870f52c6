// g++ reports a diagnostic's column in display columns: a tab reaches the next
// multiple of 8, a wide character takes 2 and a combining mark none. The
// editor counts UTF-16 code units, so a mark is placed by walking its line.

const tabStop = 8;

// East Asian Wide and Fullwidth blocks as g++'s own width table has them;
// the emoji it counts as wide are those presented as emoji by default.
const wideRanges: [number, number][] = [
  [0x1100, 0x115f],
  [0x2329, 0x232a],
  [0x2e80, 0x303e],
  [0x3041, 0x33ff],
  [0x3400, 0x4dbf],
  [0x4e00, 0x9fff],
  [0xa000, 0xa4cf],
  [0xa960, 0xa97f],
  [0xac00, 0xd7a3],
  [0xf900, 0xfaff],
  [0xfe10, 0xfe19],
  [0xfe30, 0xfe6f],
  [0xff00, 0xff60],
  [0xffe0, 0xffe6],
  [0x16fe0, 0x16fe4],
  [0x16ff0, 0x16ff1],
  [0x17000, 0x18cff],
  [0x1aff0, 0x1b2ff],
  [0x1f200, 0x1f2ff],
  [0x20000, 0x2fffd],
  [0x30000, 0x3fffd],
];

const emojiPresentation = /\p{Emoji_Presentation}/u;
// Marks, format characters (but the soft hyphen) and the Hangul medial and final jamo.
const zeroWidth = /[\p{Mn}\p{Me}\p{Cf}\u1160-\u11ff\ud7b0-\ud7ff]/u;

function widthOf(codePoint: number, character: string): number {
  if (codePoint !== 0xad && zeroWidth.test(character)) return 0;
  for (const [first, last] of wideRanges) {
    if (codePoint < first) break;
    if (codePoint <= last) return 2;
  }
  return emojiPresentation.test(character) ? 2 : 1;
}

// The editor's column (from 1, in UTF-16 units) of the character that covers
// display column `column` of `line`; a column past the line's end stays as far
// past it.
export function editorColumnOf(line: string, column: number): number {
  let display = 1;
  let unit = 0;
  for (const character of line) {
    const codePoint = character.codePointAt(0)!;
    const width = character === "\t" ? tabStop - ((display - 1) % tabStop) : widthOf(codePoint, character);
    if (width > 0 && column < display + width) return unit + 1;
    display += width;
    unit += character.length;
  }
  return unit + 1 + Math.max(0, column - display);
}
