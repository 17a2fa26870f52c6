// The settings page's field rules, apart from the view so each can be checked alone.

export const minFontSize = 10;
export const maxFontSize = 36;
export const fontSizePresets = [12, 13, 14, 15, 16, 18, 20];

export const shownFontSize = (size: number | undefined | null) => (size ? size : 14);
export const shownFontFamily = (family: string | undefined | null) => family || "Cascadia Mono";

const clampSize = (n: number) => Math.min(maxFontSize, Math.max(minFontSize, n));

// What an edit of the size field shows, and the size it writes (null: nothing written).
export function editFontSizeField(typed: string): { text: string; write: number | null } {
  const text = typed.replace(/[^0-9]/g, "");
  if (text === "") return { text, write: null };
  const n = Number(text);
  return { text, write: n >= minFontSize && n <= maxFontSize ? n : null };
}

// Leaving the field: too small or empty falls back to 14 in the page only; too big stays shown.
export function leaveFontSizeField(text: string): { text: string; draftSize: number | null } {
  if (text === "" || Number(text) < minFontSize) return { text: "14", draftSize: 14 };
  return { text, draftSize: null };
}

export function stepFontSize(fieldText: string, draftSize: number | undefined, delta: -1 | 1): number {
  const fieldNumber = fieldText === "" ? NaN : Number(fieldText);
  const start = Number.isFinite(fieldNumber) && fieldNumber !== 0 ? fieldNumber : draftSize ? draftSize : 14;
  return clampSize(start + delta);
}

export const flagsText = (flags: string[]) => flags.join(" ");
export const flagsOf = (text: string) => text.split(" ").filter((piece) => piece !== "");
