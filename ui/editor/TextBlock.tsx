import { useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type KeyboardEvent } from "react";
import { isLargeText, textRowsOf, type TextRows } from "./textRows";

const rowHeight = 16;
// Rows drawn beyond each edge of the view, so a scroll shows no gap before the next render.
const overscan = 20;
// Past this the scroll range is scaled: engines cap an element's height.
const tallestScroll = 4_000_000;

interface TextBlockProps {
  text: string;
  testId: string;
  // The block's own look; a large text keeps it but shows its rows unwrapped.
  className: string;
  style?: CSSProperties;
}

// A text shown in a scrolling monospace block. A large one is laid out only
// where it is in sight; Ctrl+A then Ctrl+C in it still copies all of it.
export function TextBlock({ text, testId, className, style }: TextBlockProps) {
  const large = useMemo(() => isLargeText(text), [text]);
  if (!large)
    return (
      <pre data-testid={testId} className={className} style={style}>
        {text}
      </pre>
    );
  return <LargeTextView text={text} testId={testId} className={className} style={style} />;
}

function LargeTextView({ text, testId, className, style }: TextBlockProps) {
  const rows: TextRows = useMemo(() => textRowsOf(text), [text]);
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 0 });
  const [allSelected, setAllSelected] = useState(false);

  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    const measure = () => setView({ top: element.scrollTop, height: element.clientHeight });
    measure();
    const watcher = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    watcher?.observe(element);
    element.addEventListener("scroll", measure, { passive: true });
    return () => {
      watcher?.disconnect();
      element.removeEventListener("scroll", measure);
    };
  }, []);

  useLayoutEffect(() => setAllSelected(false), [text]);

  // Only the rows in sight are in the page, so a copy of the whole is put
  // together here. It is caught on the document: with the selection's rows
  // scrolled away, the copy goes to the page's body.
  useEffect(() => {
    if (!allSelected) return;
    const onCopy = (e: ClipboardEvent) => {
      if (!e.clipboardData) return;
      e.preventDefault();
      e.clipboardData.setData("text/plain", text);
    };
    document.addEventListener("copy", onCopy);
    return () => document.removeEventListener("copy", onCopy);
  }, [allSelected, text]);

  const full = rows.count * rowHeight;
  const height = Math.min(full, tallestScroll);
  // Where the view's top stands in the unscaled text.
  const reach = Math.max(1, height - view.height);
  const at = full > height ? (view.top / reach) * Math.max(0, full - view.height) : view.top;
  const first = Math.max(0, Math.floor(at / rowHeight) - overscan);
  const last = Math.min(rows.count, Math.ceil((at + view.height) / rowHeight) + overscan);
  const shown: string[] = [];
  for (let i = first; i < last; i++) shown.push(rows.row(i));

  const rowsShown = useRef<HTMLDivElement>(null);
  const onKeyDown = (e: KeyboardEvent) => {
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "a") {
      e.preventDefault();
      if (rowsShown.current) window.getSelection()?.selectAllChildren(rowsShown.current);
      setAllSelected(true);
    }
  };

  return (
    <div
      ref={box}
      data-testid={testId}
      data-rows={rows.count}
      tabIndex={0}
      className={`${className} relative`}
      style={style}
      onKeyDown={onKeyDown}
      onMouseDown={() => setAllSelected(false)}
      onBlur={() => setAllSelected(false)}
    >
      <div style={{ height, minWidth: `${rows.widest}ch` }} className="relative">
        <div
          ref={rowsShown}
          data-testid={`${testId}-rows`}
          className={`absolute left-0 whitespace-pre ${allSelected ? "bg-(--accent-subtle)" : ""}`}
          style={{ top: view.top + first * rowHeight - at, lineHeight: `${rowHeight}px` }}
        >
          {shown.map((row, i) => (
            <div key={first + i} style={{ height: rowHeight }}>
              {row}
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
