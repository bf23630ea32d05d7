// The answer to the host's request to give the poll up, the same in the window and in the background script.
import type { ShellActions } from '../actions/actions';
import { invokeCommand } from '../bridge/invoke';

declare global {
  interface Window {
    // Called by the host when another context is to take the poll over; the answer goes back as
    // poll_handover, never as the call's result.
    __PELLORA_RELEASE__?: () => void;
  }
}

export function installHandover(actions: ShellActions): void {
  // Requests that come while one is being answered share its hand-over; each gets its answer.
  let handing: Promise<boolean> | undefined;
  const handOver = async (): Promise<boolean> => {
    try {
      return await actions.handOver();
    } catch (error) {
      // Not meant to happen; refused, so the host asks again later rather than taking a poll
      // that may still run here.
      console.error('Failed to hand the poll over:', error);
      return false;
    }
  };
  const answer = async (handedOver: boolean): Promise<void> => {
    try {
      await invokeCommand('poll_handover', { handedOver });
    } catch (error) {
      console.error('Failed to answer the hand-over:', error);
    }
  };
  window.__PELLORA_RELEASE__ = () => {
    handing ??= handOver().finally(() => (handing = undefined));
    void handing.then(answer);
  };
}
