// A change the user makes on the server: one REST call whose visible effect comes back over the
// gateway, so its answer is not read. A failure becomes the error notice and changes nothing here.
import { apiRequest, uploadFile } from "./serverApi";
import { showError } from "./gatewayClient";
import type { Attachment } from "./types";

/** True when the server took the change; false after showing why it did not. */
export async function serverChange(method: string, path: string, body?: unknown): Promise<boolean> {
  try {
    await apiRequest(method, path, body);
    return true;
  } catch (error) {
    showError(error);
    return false;
  }
}

/** The uploaded file, or null after showing why the upload failed. */
export async function uploadShowingError(file: File): Promise<Attachment | null> {
  try {
    return await uploadFile(file);
  } catch (error) {
    showError(error);
    return null;
  }
}
