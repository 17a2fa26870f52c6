import { useEffect, useState } from "react";
import { Copy, Minus, Square, X } from "lucide-react";
import { defaultBindings, dragRegionAttribute } from "./bindings";

const buttonClass =
  "flex h-full w-11 items-center justify-center text-(--text-secondary) transition-colors";
const plainHover = "hover:bg-(--bg-elevated) hover:text-(--text-primary)";

export function TitleBar() {
  const [maximized, setMaximized] = useState(false);
  const win = defaultBindings().window;

  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let removed = false;
    win.isMaximized().then(setMaximized);
    win
      .onResized(() => {
        win.isMaximized().then(setMaximized);
      })
      .then((stop) => {
        if (removed) stop();
        else unlisten = stop;
      });
    return () => {
      removed = true;
      unlisten?.();
    };
  }, [win]);

  const toggleMaximize = async () => {
    await win.toggleMaximize();
    setMaximized(await win.isMaximized());
  };

  // Above the pages' dialogs (level 50); only the first-run wizard's overlay lies over it.
  return (
    <div className="relative z-[100] flex h-8 shrink-0 select-none items-center border-b border-(--border) bg-(--bg-surface)">
      <div className="pointer-events-none flex items-center gap-2 pl-3">
        <div className="flex h-4 w-4 items-center justify-center rounded bg-(--accent) text-[10px] font-bold text-white">
          V
        </div>
        <span className="text-xs font-semibold text-(--text-secondary)">Veltrin IDE</span>
      </div>
      <div {...{ [dragRegionAttribute]: "" }} className="h-full flex-1 cursor-default" />
      <button type="button" title="最小化" className={`${buttonClass} ${plainHover}`} onClick={() => win.minimize()}>
        <Minus size={14} />
      </button>
      <button
        type="button"
        title={maximized ? "向下还原" : "最大化"}
        className={`${buttonClass} ${plainHover}`}
        onClick={toggleMaximize}
      >
        {maximized ? (
          <Copy size={12} data-icon="restore" style={{ transform: "rotate(180deg) scaleX(-1)" }} />
        ) : (
          <Square size={12} data-icon="maximize" />
        )}
      </button>
      <button
        type="button"
        title="关闭"
        className={`${buttonClass} hover:bg-[#e81123] hover:text-white`}
        onClick={() => win.close()}
      >
        <X size={16} />
      </button>
    </div>
  );
}
