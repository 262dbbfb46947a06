// What a user does to a direct call besides joining its room (that belongs to the voice module).
import { apiRequest } from "./serverApi";

/**
 * Declines a call that rings the user. The card and banner stay until the server's next
 * call_state says otherwise, so a failure here changes nothing the user would see.
 */
export function declineCall(dmId: string): void {
  apiRequest("POST", "/dms/" + dmId + "/call/decline").catch(() => {});
}
