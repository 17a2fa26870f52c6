import { Suspense, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { ChunkSlot, LoadBoundary } from "./ChunkSlot";
import type { LazyComponent } from "./afterPaint";
import { AnimatePresence, motion } from "framer-motion";
import { useAppStore } from "./useAppStore";
import { TitleBar } from "./TitleBar";
import { ActivityBar } from "./ActivityBar";
import { StatusBar } from "./StatusBar";
import { EditorPage } from "./EditorPage";
import { CoachView, ContestBanner, ProblemBank, SettingsView, SetupWizard, StressView } from "./slots";
import { handleShortcut } from "./shortcuts";
import { modalOpen } from "./dialogFocus";
import { defaultBindings } from "./bindings";
import type { NavId } from "./shellSlice";
import { usePageSequence, type EditorLayer as EditorLayerState } from "./pageSequence";
import { EditorVisit } from "./editorVisit";

const pageEase = [0.16, 1, 0.3, 1] as const;

function pageMotion(nav: NavId) {
  const transition = { duration: 0.16, ease: pageEase };
  return nav === "editor"
    ? { initial: { opacity: 0 }, animate: { opacity: 1 }, exit: { opacity: 0 }, transition }
    : { initial: { opacity: 0, y: 6 }, animate: { opacity: 1, y: 0 }, exit: { opacity: 0, y: -6 }, transition };
}

// The pages whose views come in chunks of their own.
const lazyPages: Partial<Record<NavId, LazyComponent<object>>> = {
  stress: StressView,
  problems: ProblemBank,
  ai: CoachView,
  settings: SettingsView,
};

// The editor page, kept while other pages show: hidden, it takes neither the
// pointer nor the focus, and it is no page of the document's for tests and
// assistive technology.
function EditorLayer(props: {
  layer: EditorLayerState;
  visit: number;
  onHidden: () => void;
  viewerShown: boolean;
  setViewerShown: (shown: boolean) => void;
}) {
  const { layer } = props;
  const element = useRef<HTMLDivElement>(null);
  const latest = useRef(layer);
  latest.current = layer;
  useLayoutEffect(() => {
    element.current?.toggleAttribute("inert", layer !== "shown");
  }, [layer]);
  // The next page waits for this fade; a fade that never ends (no frames drawn
  // while the window is hidden) must not keep it waiting.
  const { onHidden } = props;
  useEffect(() => {
    if (layer !== "leaving") return;
    const late = setTimeout(onHidden, 500);
    return () => clearTimeout(late);
  }, [layer, onHidden]);
  return (
    <motion.div
      ref={element}
      data-page={layer === "hidden" ? undefined : "editor"}
      className={`absolute inset-0 ${layer === "hidden" ? "invisible" : ""}`}
      {...pageMotion("editor")}
      animate={{ opacity: layer === "shown" ? 1 : 0 }}
      onAnimationComplete={() => latest.current === "leaving" && props.onHidden()}
    >
      <EditorVisit.Provider value={props.visit}>
        <EditorPage viewerShown={props.viewerShown} setViewerShown={props.setViewerShown} runnerShown={layer !== "hidden"} />
      </EditorVisit.Provider>
    </motion.div>
  );
}

export function AppShell() {
  const activeNav = useAppStore((s) => s.activeNav);
  const hydrated = useAppStore((s) => s.hydrated);
  const isFirstRun = useAppStore((s) => s.settings.isFirstRun === true);
  const [viewerShown, setViewerShown] = useState(true);

  useEffect(() => {
    const store = useAppStore.getState();
    void store.loadInitialData();

    const showDropped = (url: string) => {
      const { setViewerPdfUrl, setActiveNav } = useAppStore.getState();
      setViewerPdfUrl(url);
      setViewerShown(true);
      setActiveNav("editor");
    };
    const onContextMenu = (event: Event) => event.preventDefault();
    const onKeyDown = (event: KeyboardEvent) => handleShortcut(event, useAppStore.getState(), modalOpen(document));
    const onDragOver = (event: DragEvent) => event.preventDefault();
    const onDrop = (event: DragEvent) => {
      event.preventDefault();
      const file = event.dataTransfer?.files?.[0];
      if (file) showDropped(URL.createObjectURL(file));
    };
    // Both in the capture phase: the code editor stops its own right clicks
    // and some chords (Ctrl+K) from bubbling.
    window.addEventListener("contextmenu", onContextMenu, true);
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("dragover", onDragOver);
    window.addEventListener("drop", onDrop);
    const stopNativeDrops = defaultBindings().onFileDrop((file) => showDropped(URL.createObjectURL(file)));
    return () => {
      window.removeEventListener("contextmenu", onContextMenu, true);
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("dragover", onDragOver);
      window.removeEventListener("drop", onDrop);
      stopNativeDrops();
    };
  }, []);

  // The shell stays on the page it shows until the next one's view is here, so
  // no page leaves while its view is still loading.
  const [shownNav, setShownNav] = useState<NavId>(activeNav);
  useLayoutEffect(() => {
    const view = lazyPages[activeNav];
    if (!view || view.ready()) {
      setShownNav(activeNav);
      return;
    }
    let current = true;
    void view.load().then(() => {
      if (current) setShownNav(activeNav);
    });
    return () => {
      current = false;
    };
  }, [activeNav]);

  const sequence = usePageSequence(shownNav);
  const pages: Record<Exclude<NavId, "editor">, () => ReactNode> = {
    stress: () => <StressView />,
    problems: () => <ProblemBank />,
    ai: () => <CoachView />,
    settings: () => <SettingsView />,
  };
  const other = sequence.other === "editor" ? null : sequence.other;

  return (
    <div
      data-hydrated={hydrated ? "true" : "false"}
      className="flex h-screen w-screen select-none flex-col overflow-hidden bg-(--bg-base) text-(--text-primary)"
    >
      <TitleBar />
      <ContestBanner />
      {hydrated && isFirstRun && (
        <ChunkSlot view={SetupWizard} fallback={null} failureClassName="shrink-0 border-b border-(--border)">
          <SetupWizard />
        </ChunkSlot>
      )}
      <div className="flex min-h-0 flex-1">
        <ActivityBar />
        <main className="relative min-w-0 flex-1 overflow-hidden">
          {sequence.visit > 0 && (
            <EditorLayer
              layer={sequence.editor}
              visit={sequence.visit}
              onHidden={sequence.editorHidden}
              viewerShown={viewerShown}
              setViewerShown={setViewerShown}
            />
          )}
          <AnimatePresence mode="wait" onExitComplete={sequence.otherLeft}>
            {other && (
              <motion.div key={other} data-page={other} className="absolute inset-0" {...pageMotion(other)}>
                {/* A page whose chunk failed shows that in its place; the next visit fetches it anew. */}
                <LoadBoundary retry={lazyPages[other]?.load}>
                  <Suspense fallback={null}>{pages[other]()}</Suspense>
                </LoadBoundary>
              </motion.div>
            )}
          </AnimatePresence>
        </main>
      </div>
      <StatusBar />
    </div>
  );
}
