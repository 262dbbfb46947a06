// The header button that shows or hides the member list.
import { Users } from "lucide-react";
import { appStore } from "../core/appStore";
import { useAppStore } from "../hooks/useStores";

export function MembersToggle() {
  const showMembers = useAppStore((state) => state.showMembers);
  return (
    <button
      type="button"
      className={"icon-btn" + (showMembers ? " on" : "")}
      title="Участники"
      onClick={() => appStore.setState({ showMembers: !appStore.getState().showMembers })}
    >
      <Users size={20} />
    </button>
  );
}
