import { useCallback, useEffect, useRef, useState } from "react";

export const copyMarkMs = 2000;

// The clipboard's answer is not awaited: the mark shows whether or not the write was accepted.
export function writeClipboard(text: string): void {
  try {
    void navigator.clipboard?.writeText(text).catch(() => undefined);
  } catch {
    // A page without clipboard access still shows the mark.
  }
}

// One mark at a time; every copy clears whatever mark is shown 2000 ms after it.
export function useCopyMark<Key>() {
  const [mark, setMark] = useState<Key | null>(null);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);
  const copy = useCallback((key: Key, text: string) => {
    writeClipboard(text);
    setMark(key);
    timers.current.push(setTimeout(() => setMark(null), copyMarkMs));
  }, []);
  return { mark, copy };
}
