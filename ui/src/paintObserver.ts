// Test builds only: tells the start-up benchmark's loopback observer when Triage first shows its list.
import { connectorConfig } from './connectors';

let told = false;

// Called once the shell has rendered Triage with the stored mentions. The ping waits for the next
// frame and a task after it, so it leaves only once that render has been painted; the observer
// times it from outside the process, and splits the time with the page's own timings (milliseconds
// from `origin`, the navigation's start as epoch time). No observer configured (every real run):
// nothing happens.
export function tellListPainted(): void {
  const url = connectorConfig().paintObserver;
  if (told || typeof url !== 'string') return;
  told = true;
  requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      const nav = performance.getEntriesByType('navigation')[0] as
        PerformanceNavigationTiming | undefined;
      const timings = {
        origin: performance.timeOrigin,
        responseEnd: nav?.responseEnd,
        domContentLoaded: nav?.domContentLoadedEventStart,
        firstPaint: performance.getEntriesByName('first-contentful-paint')[0]?.startTime,
        painted: performance.now(),
      };
      void fetch(url, {
        method: 'POST',
        mode: 'no-cors',
        keepalive: true,
        body: JSON.stringify(timings),
      }).catch(() => undefined);
    };
    channel.port2.postMessage(null);
  });
}
