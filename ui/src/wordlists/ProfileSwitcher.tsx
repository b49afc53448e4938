// The pack switcher: a pill naming the active word-list pack that opens a
// menu of all packs and the actions to create one or manage the active one.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import type { ProfileSummary } from "../vocabulary/records";
import { DEFAULT_PROFILE_ID, DEFAULT_PROFILE_NAME } from "../vocabulary/vocabulary";
import { isolate } from "../shell/bidi";
import { key_name } from "../shell/keys";

export interface ProfileSwitcherProps {
  profiles: ProfileSummary[];
  activeProfileId: string;
  alignLeft?: boolean;
  onSelectProfile: (id: string) => void;
  onOpenCreate: () => void;
  onOpenManage: () => void;
}

export function ProfileSwitcher(p: ProfileSwitcherProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const pill = useRef<HTMLButtonElement>(null);
  const active = p.profiles.find((x) => x.id === p.activeProfileId) ??
    p.profiles[0] ?? { id: DEFAULT_PROFILE_ID, name: DEFAULT_PROFILE_NAME, isDefault: true };
  // Listening from the render that opens the menu: an Escape pressed as soon
  // as it shows closes it.
  useLayoutEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (key_name(e) !== "Escape") return;
      // A focus inside the menu goes back to the pill, not to the page.
      if (root.current?.contains(document.activeElement)) pill.current?.focus();
      setOpen(false);
    };
    window.addEventListener("mousedown", onDown);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("mousedown", onDown);
      window.removeEventListener("keydown", onKey);
    };
  }, [open]);
  const choose = (id: string) => {
    setOpen(false);
    if (id !== active.id) p.onSelectProfile(id);
  };
  const action = (label: string, run: () => void) => (
    <button
      type="button"
      role="menuitem"
      class="profile-action"
      onClick={() => {
        setOpen(false);
        // The menu goes: the pill that opened it gets the focus back from
        // the sheet the action opens.
        pill.current?.focus();
        run();
      }}
    >
      {label}
    </button>
  );
  return (
    <div class="profile-switcher" ref={root} data-testid="profile-switcher">
      <button
        ref={pill}
        type="button"
        class={`profile-pill${active.isDefault ? "" : " project"}`}
        aria-haspopup="menu"
        aria-expanded={open}
        title={
          active.isDefault
            ? "当前使用「通用」基础词库包"
            : `当前项目词库：${isolate(active.name)}（脱敏时自动叠加「通用」基础词库）`
        }
        onClick={() => setOpen((o) => !o)}
      >
        词库：<bdi>{active.name}</bdi> ▾
      </button>
      {open && (
        <div class={`profile-menu${p.alignLeft ? " align-left" : ""}`} role="menu">
          {p.profiles.map((x) => (
            <button
              type="button"
              key={x.id}
              role="menuitemradio"
              aria-checked={x.id === active.id}
              class={`profile-item${x.id === active.id ? " active" : ""}`}
              onClick={() => choose(x.id)}
            >
              <span class="profile-check">{x.id === active.id ? "✓" : ""}</span>
              <bdi class="profile-name">{x.name}</bdi>
              {x.isDefault && <span class="profile-tag">基础</span>}
              <span class="profile-count">{x.dictCount} 词</span>
            </button>
          ))}
          <div class="profile-note">项目词库包在脱敏时自动叠加「通用」基础词库</div>
          {action("+ 新建项目词库包", p.onOpenCreate)}
          {action("管理当前词库（重命名 / 导入导出 / 删除）", p.onOpenManage)}
        </div>
      )}
    </div>
  );
}
