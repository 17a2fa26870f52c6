import { afterEach, describe, expect, it, vi } from "vitest";

const frames = (n: number) =>
  new Promise<void>((resolve) => {
    const step = (left: number) => (left === 0 ? setTimeout(resolve, 0) : requestAnimationFrame(() => step(left - 1)));
    step(n);
  });

async function freshGate() {
  vi.resetModules();
  return (await import("./afterPaint")).afterFirstPaint;
}

describe("afterFirstPaint", () => {
  afterEach(() => document.getElementById("root")?.remove());

  it("waits while the page's root is still empty and resolves after the frame that shows it", async () => {
    const root = document.body.appendChild(document.createElement("div"));
    root.id = "root";
    const afterFirstPaint = await freshGate();
    let done = false;
    void afterFirstPaint().then(() => (done = true));
    await frames(5);
    expect(done).toBe(false);
    root.appendChild(document.createElement("header"));
    await frames(3);
    expect(done).toBe(true);
  });

  it("does not wait for a root that the document does not have", async () => {
    const afterFirstPaint = await freshGate();
    await expect(Promise.race([afterFirstPaint().then(() => "painted"), frames(5).then(() => "late")])).resolves.toBe(
      "painted",
    );
  });
});
