import { defineConfig } from "@playwright/test";

export default defineConfig({
  testDir: "./e2e",
  testMatch: "**/*.e2e.ts",
  fullyParallel: true,
  workers: 3,
  retries: 0,
  timeout: 90_000,
  expect: { timeout: 15_000 },
  // The real window's tests share one X display, whose pointer, stacking and
  // clipboard are one for all: they take turns, beside the page's tests.
  projects: [
    { name: "page", testIgnore: "**/window*.e2e.ts" },
    { name: "window", testMatch: "**/window*.e2e.ts", workers: 1 },
  ],
  reporter: [["list"], ["json", { outputFile: process.env.VELTRIN_E2E_REPORT ?? "test-results/e2e-report.json" }]],
  use: {
    browserName: "chromium",
    viewport: { width: 1024, height: 768 },
    launchOptions: {
      executablePath: "/usr/bin/chromium",
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-first-run",
        "--disable-quic",
      ],
    },
    headless: true,
  },
});
