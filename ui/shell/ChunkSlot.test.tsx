import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mountView } from "../editor/testMount";
import { lazyNamed } from "./afterPaint";
import { ChunkSlot } from "./ChunkSlot";

let views: ReturnType<typeof mountView>[] = [];
// React's development build reports a caught render error to the window as well.
const quiet = (event: ErrorEvent) => event.preventDefault();
beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  window.addEventListener("error", quiet);
});
afterEach(() => {
  window.removeEventListener("error", quiet);
  for (const view of views) view.unmount();
  views = [];
  vi.restoreAllMocks();
});

function Landed({ word }: { word: string }) {
  return <p data-testid="landed">{word}</p>;
}

// A chunk whose fetches fail as often as told, then land.
function flakyChunk(failures: number) {
  const fetches = vi.fn(async () => {
    if (fetches.mock.calls.length <= failures) throw new Error("chunk aborted");
    return Landed;
  });
  return { fetches, View: lazyNamed(fetches) };
}

function show(View: ReturnType<typeof flakyChunk>["View"]) {
  const view = mountView(
    <div>
      <header data-testid="kept">title bar</header>
      <ChunkSlot view={View} fallback={<span data-testid="waiting" />}>
        <View word="here" />
      </ChunkSlot>
    </div>,
  );
  views.push(view);
  return view;
}

describe("ChunkSlot", () => {
  it("shows a failed chunk in its own place, fetches once per failure, and lands on retry", async () => {
    const { fetches, View } = flakyChunk(1);
    const view = show(View);
    await view.until(() => view.one("load-failure") !== null);
    expect(view.one("kept")!.textContent).toBe("title bar");
    expect(view.one("load-failure")!.textContent).toContain("加载失败");
    expect(View.failed()).toBe(true);
    // The page's second render after an error asks for no fetch of its own.
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(fetches).toHaveBeenCalledTimes(1);

    view.click(view.one("load-failure")!.querySelector("button")!);
    await view.until(() => view.one("landed") !== null);
    expect(view.one("landed")!.textContent).toBe("here");
    expect(fetches).toHaveBeenCalledTimes(2);
    expect(View.ready()).toBe(true);
  });

  it("fetches a chunk that failed before anew when it is shown again", async () => {
    const { fetches, View } = flakyChunk(2);
    const first = show(View);
    await first.until(() => first.one("load-failure") !== null);
    first.unmount();
    views = [];
    const second = show(View);
    await second.until(() => second.one("load-failure") !== null && fetches.mock.calls.length === 2);
    const third = show(View);
    await third.until(() => third.one("landed") !== null);
    expect(fetches).toHaveBeenCalledTimes(3);
  });
});
