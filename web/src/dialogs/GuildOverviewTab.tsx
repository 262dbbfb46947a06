// A guild's icon and name.
import { useState, type ChangeEvent } from "react";
import { changeGuildIcon, removeGuildIcon, renameGuild } from "../core/dialogActions";
import { GUILD_NAME_MAX_CHARS, guildLetter, isBlank } from "../core/dialogs";
import { pictureUrl } from "../core/shownValues";
import { useAppStore } from "../hooks/useStores";

export function GuildOverviewTab({ guildId }: { guildId: string }) {
  const guild = useAppStore((state) => state.guilds[guildId]);
  // Taken once when the tab is shown; a rename made elsewhere meanwhile leaves the field alone.
  const [name, setName] = useState(() => guild?.name ?? "");
  if (!guild) return null;
  const icon = pictureUrl(guild.icon);

  const chooseIcon = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    // Cleared so that choosing the same file again is a change too.
    event.target.value = "";
    if (file) void changeGuildIcon(guildId, file);
  };

  return (
    <>
      <h2>Обзор сервера</h2>
      <div className="gs-top">
        <label className="gs-icon" title="Сменить иконку">
          {icon ? <img src={icon} alt="" /> : guildLetter(guild.name)}
          <span className="gs-icon-hint">Сменить</span>
          <input type="file" accept="image/*" hidden onChange={chooseIcon} />
        </label>
        <div className="grow">
          <label className="field">
            Название сервера
            <div className="row">
              <input
                className="grow"
                maxLength={GUILD_NAME_MAX_CHARS}
                value={name}
                onChange={(event) => setName(event.target.value)}
              />
              <button
                type="button"
                className="btn primary"
                disabled={isBlank(name) || name === guild.name}
                onClick={() => void renameGuild(guildId, name)}
              >
                Сохранить
              </button>
            </div>
          </label>
          {guild.icon && (
            <button type="button" className="btn ghost small" onClick={() => void removeGuildIcon(guildId)}>
              Убрать иконку
            </button>
          )}
        </div>
      </div>
      <p className="muted small">Рекомендуем квадратную картинку от 512×512.</p>
    </>
  );
}
