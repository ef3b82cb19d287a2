// Measures how smooth the page stays while something happens: the long
// tasks the browser reports (50 ms and more) and the longest gap between two
// drawn frames.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";

// Added to the browser context before the page loads, so that tasks from the
// page's first script on are seen.
export const LONG_TASK_RECORDER = `
  window.__longTasks = [];
  window.__longTasksSupported = typeof PerformanceObserver !== "undefined" &&
    (PerformanceObserver.supportedEntryTypes || []).includes("longtask");
  if (window.__longTasksSupported) {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longTasks.push({ startTime: e.startTime, duration: e.duration });
    }).observe({ type: "longtask", buffered: true });
  }
  window.__frameGaps = { running: false, longest: 0 };
  window.__startFrameGaps = () => {
    const gaps = { running: true, longest: 0 };
    window.__frameGaps = gaps;
    let last = performance.now();
    const tick = (now) => {
      gaps.longest = Math.max(gaps.longest, now - last);
      last = now;
      if (gaps.running) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  };
`;

// The long tasks while `action` runs and until `done` holds, then two frames
// and a moment for the last tasks to be reported.
export async function measureLongTasks(page, action, done = async () => {}) {
  await page.evaluate(() => {
    window.__longTasks.length = 0;
    window.__startFrameGaps();
  });
  await action();
  await done();
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.waitForTimeout(300);
  const { tasks, supported, frameGap } = await page.evaluate(() => {
    window.__frameGaps.running = false;
    return {
      tasks: window.__longTasks.slice(),
      supported: window.__longTasksSupported,
      frameGap: window.__frameGaps.longest,
    };
  });
  return {
    longTasksSupported: supported,
    longestTaskMs: Math.round(tasks.reduce((max, t) => Math.max(max, t.duration), 0)),
    longTasks: tasks.length,
    longestFrameGapMs: Math.round(frameGap),
    tasks,
  };
}

// The measurements of one page by name: each is reported as a diagnostic of
// the test that made it, and all are written to `file` as JSON at the end so
// that runs can be compared. The figures mean nothing in a browser that does
// not report long tasks, so each measurement requires that it does.
export function longTaskLog(page, file) {
  const measured = {};
  return {
    async measure(t, name, action, done) {
      const figures = await measureLongTasks(page, action, done);
      measured[name] = figures;
      t.diagnostic(
        `${name}: ${figures.longTasks} long tasks, the longest ${figures.longestTaskMs} ms; ` +
          `the longest gap between frames ${figures.longestFrameGapMs} ms`,
      );
      assert.ok(figures.longTasksSupported, "the browser reports long tasks");
      return figures;
    },
    write() {
      if (Object.keys(measured).length > 0) writeFileSync(file, JSON.stringify(measured, null, 2) + "\n");
    },
  };
}
