// A guild's invitation code with its copy button.
import { Copy } from "lucide-react";
import { copyInviteCode } from "../core/dialogActions";

export function InviteCodeBox({ code }: { code: string }) {
  return (
    <div className="invite-code">
      <code>{code}</code>
      <button type="button" className="btn primary" onClick={() => void copyInviteCode(code)}>
        <Copy size={16} /> Копировать
      </button>
    </div>
  );
}
