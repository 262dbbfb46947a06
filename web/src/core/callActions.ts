// What the call views ask of the server about a direct call. The call's new state comes back
// over the gateway; nothing here changes a store.
import { apiRequest } from "./serverApi";

/** Declines a call ringing the user; failures are ignored, as the server's state decides what shows. */
export function declineCall(dmId: string): void {
  apiRequest("POST", "/dms/" + encodeURIComponent(dmId) + "/call/decline").catch(() => {});
}
