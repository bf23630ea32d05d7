// Test builds only: tells the start-up benchmark's loopback observer when Triage first shows its list.
import { connectorConfig } from './connectors';

let told = false;

// Called once the shell has rendered Triage with the stored mentions. The ping waits for the next
// frame and a task after it, so it leaves only once that render has been painted; the observer
// times it from outside the process, and splits the time with the page's own timings (milliseconds
// from `origin`, the navigation's start as epoch time). It also names the mentions whose cards that
// frame drew, read from the document as painted, so a test can tell what a re-shown window showed.
// No observer configured (every real run): nothing happens.
export function tellListPainted(): void {
  const url = connectorConfig().paintObserver;
  if (told || typeof url !== 'string') return;
  told = true;
  requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      const nav = performance.getEntriesByType('navigation')[0] as
        PerformanceNavigationTiming | undefined;
      const cards = document.querySelectorAll<HTMLElement>('.mention-card[data-mention-id]');
      const timings = {
        origin: performance.timeOrigin,
        responseEnd: nav?.responseEnd,
        domContentLoaded: nav?.domContentLoadedEventStart,
        firstPaint: performance.getEntriesByName('first-contentful-paint')[0]?.startTime,
        painted: performance.now(),
        mentions: Array.from(cards, (card) => card.dataset.mentionId ?? ''),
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
