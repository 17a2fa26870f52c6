import { Panel, PanelGroup, PanelResizeHandle } from "react-resizable-panels";
import { PanelLeftOpen } from "lucide-react";
import { CodeEditor, EditorTabs, RunnerPanel, StatementViewer } from "./slots";

function ResizeHandle({ direction }: { direction: "horizontal" | "vertical" }) {
  const across = direction === "horizontal";
  return (
    <PanelResizeHandle
      className={`group relative flex shrink-0 items-center justify-center bg-(--border) transition-colors hover:bg-(--accent) ${
        across ? "w-1 cursor-col-resize" : "h-1 cursor-row-resize"
      }`}
    >
      <div
        className={`rounded-full bg-(--text-tertiary) opacity-40 transition-all group-hover:bg-(--accent) group-hover:opacity-100 ${
          across ? "h-8 w-0.5" : "h-0.5 w-8"
        }`}
      />
    </PanelResizeHandle>
  );
}

// The runner panel goes while the page is hidden, taking its shell with it,
// and starts afresh when the page comes back.
export function EditorPage({
  viewerShown,
  setViewerShown,
  runnerShown = true,
}: {
  viewerShown: boolean;
  setViewerShown: (shown: boolean) => void;
  runnerShown?: boolean;
}) {
  return (
    <PanelGroup id="veltrin-layout-horizontal" autoSaveId="veltrin-layout-horizontal" direction="horizontal">
      {viewerShown && (
        <>
          <Panel id="problem-viewer" order={1} defaultSize={35} minSize={20} maxSize={60}>
            <StatementViewer onClose={() => setViewerShown(false)} />
          </Panel>
          <ResizeHandle direction="horizontal" />
        </>
      )}
      <Panel id="editor-main" order={2} minSize={30}>
        <div className="flex h-full flex-col">
          <div className={`relative h-10 shrink-0 ${viewerShown ? "" : "pl-8"}`}>
            {!viewerShown && (
              <button
                type="button"
                title="打开题面阅读器"
                className="absolute left-0 top-0 flex h-full w-8 items-center justify-center text-(--text-secondary) hover:bg-(--bg-elevated) hover:text-(--text-primary)"
                onClick={() => setViewerShown(true)}
              >
                <PanelLeftOpen size={16} />
              </button>
            )}
            <EditorTabs />
          </div>
          <div className="min-h-0 flex-1">
            <PanelGroup id="veltrin-layout-vertical" autoSaveId="veltrin-layout-vertical" direction="vertical">
              <Panel id="code-editor" order={1} defaultSize={60} minSize={20} maxSize={85}>
                <CodeEditor />
              </Panel>
              <ResizeHandle direction="vertical" />
              <Panel id="code-runner" order={2} defaultSize={40} minSize={15} maxSize={80}>
                {runnerShown && <RunnerPanel />}
              </Panel>
            </PanelGroup>
          </div>
        </div>
      </Panel>
    </PanelGroup>
  );
}
