// What the call views and the voice room ask of the server about a direct call. The call's new
// state comes back over the gateway; nothing here changes a store.
import { apiRequest } from "./serverApi";

/** The call of a direct conversation: starting or joining it, or, with an action, leaving or declining. */
export function dmCallPath(dmId: string, action?: "leave" | "decline"): string {
  return "/dms/" + encodeURIComponent(dmId) + "/call" + (action ? "/" + action : "");
}

/** Declines a call ringing the user; failures are ignored, as the server's state decides what shows. */
export function declineCall(dmId: string): void {
  apiRequest("POST", dmCallPath(dmId, "decline")).catch(() => {});
}
