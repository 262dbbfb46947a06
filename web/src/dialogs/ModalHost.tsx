// Draws the dialog that `modal` names, and closes any dialog on Escape.
import { Fragment, useEffect, type ReactNode } from "react";
import { appStore, type ModalState } from "../core/appStore";
import { closeModal } from "../core/dialogs";
import { useAppStore } from "../hooks/useStores";
import { AddGuildModal } from "./AddGuildModal";
import { CreateChannelModal } from "./CreateChannelModal";
import { GuildSettings } from "./GuildSettings";
import { ImageViewer } from "./ImageViewer";
import { InviteModal } from "./InviteModal";
import { ProfileCard } from "./ProfileCard";
import { SettingsView } from "./SettingsView";

function closeOnEscape(event: KeyboardEvent): void {
  if (event.key === "Escape" && appStore.getState().modal !== null) closeModal();
}

// Every value stored in `modal` is one opening; its own key makes the dialog mount afresh even
// when one dialog replaces another of the same kind.
const openings = new WeakMap<ModalState, number>();
let openingCount = 0;

function openingKey(modal: ModalState): number {
  let key = openings.get(modal);
  if (key === undefined) {
    key = ++openingCount;
    openings.set(modal, key);
  }
  return key;
}

function dialogOf(modal: ModalState): ReactNode {
  switch (modal.kind) {
    case "settings":
      return <SettingsView tab={modal.tab} />;
    case "createChannel":
      return <CreateChannelModal guildId={modal.guildId} channelKind={modal.channelKind} />;
    case "addGuild":
      return <AddGuildModal />;
    case "invite":
      return <InviteModal guildId={modal.guildId} />;
    case "guildSettings":
      return <GuildSettings guildId={modal.guildId} />;
    case "profile":
      return <ProfileCard userId={modal.userId} />;
    case "image":
      return <ImageViewer url={modal.url} name={modal.name} />;
    default:
      return null;
  }
}

export function ModalHost() {
  const modal = useAppStore((state) => state.modal);

  useEffect(() => {
    window.addEventListener("keydown", closeOnEscape);
    return () => window.removeEventListener("keydown", closeOnEscape);
  }, []);

  if (!modal) return null;
  return <Fragment key={openingKey(modal)}>{dialogOf(modal)}</Fragment>;
}
