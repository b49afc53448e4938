// The word-list view: the active pack's word list ("本单位必脱词库") in list or
// text mode, and its whitelist. List edits are saved at once; text-mode
// typing is saved 300 ms after the last keystroke (by the page root).
import { useMemo, useState } from "preact/hooks";
import type { ProfileSummary } from "../vocabulary/records";
import {
  DEFAULT_PROFILE_NAME,
  parse_dict_text,
  placeholder_brackets,
  prefix_for_category,
  render_dict_text,
  type DictGroup,
  type EntityCategory,
} from "../vocabulary/vocabulary";
import { Sheet } from "../sheets/Sheet";
import {
  EDITOR_CATEGORIES,
  batch_groups,
  category_counts,
  shown_groups,
  split_aliases,
  type CategoryFilter,
} from "./editor_logic";
import { ProfileSwitcher } from "./ProfileSwitcher";
import { key_name } from "../shell/keys";

export interface DictionaryViewProps {
  dictRaw: string;
  autoDictTerms: string[];
  whitelist: string[];
  placeholderStyle: string;
  profiles: ProfileSummary[];
  activeProfileId: string;
  onSelectProfile: (id: string) => void;
  onOpenCreateProfile: () => void;
  onOpenManageProfile: () => void;
  onChangeDictRaw: (text: string, debounced?: boolean) => void;
  onClearAutoDictTerms: () => void;
  onExportToml: () => void;
  onImportToml: () => void;
  onResetDefault: () => void;
  onAddWhitelist: (text: string) => void;
  onRemoveWhitelist: (text: string) => void;
}

function CategorySelect(p: { value: EntityCategory; onChange: (c: EntityCategory) => void; prefix?: string; label: string }) {
  return (
    <select class="dict-select" aria-label={p.label} value={p.value} onChange={(e) => p.onChange(e.currentTarget.value as EntityCategory)}>
      {EDITOR_CATEGORIES.map((c) => (
        <option key={c.value} value={c.value}>
          {(p.prefix ?? "") + c.label}
        </option>
      ))}
    </select>
  );
}

export function DictionaryView(p: DictionaryViewProps) {
  const [textMode, setTextMode] = useState(false);
  const [filter, setFilter] = useState<CategoryFilter>("all");
  const [search, setSearch] = useState("");
  const [addCategory, setAddCategory] = useState<EntityCategory>("org");
  const [addName, setAddName] = useState("");
  const [addAliases, setAddAliases] = useState("");
  const [batchOpen, setBatchOpen] = useState(false);
  const [batchText, setBatchText] = useState("");
  const [batchCategory, setBatchCategory] = useState<EntityCategory>("org");
  const [aliasRow, setAliasRow] = useState<number | null>(null);
  const [aliasText, setAliasText] = useState("");
  const [whiteText, setWhiteText] = useState("");
  const [resetOpen, setResetOpen] = useState(false);

  const groups = useMemo(() => parse_dict_text(p.dictRaw, p.autoDictTerms), [p.dictRaw, p.autoDictTerms]);
  const counts = useMemo(() => category_counts(groups), [groups]);
  const shown = useMemo(() => shown_groups(groups, filter, search), [groups, filter, search]);
  const active = p.profiles.find((x) => x.id === p.activeProfileId) ?? p.profiles[0];
  const activeName = active?.name ?? DEFAULT_PROFILE_NAME;
  const isDefault = active?.isDefault ?? true;
  const [open, close] = placeholder_brackets(p.placeholderStyle);

  const save_groups = (next: DictGroup[]) => p.onChangeDictRaw(render_dict_text(next));
  const edit_group = (index: number, change: (g: DictGroup) => DictGroup) =>
    save_groups(groups.map((g, i) => (i === index ? change(g) : g)));

  const add = () => {
    const name = addName.trim();
    if (name === "") return;
    save_groups([{ primary: name, aliases: split_aliases(addAliases, name), category: addCategory, autoAdded: false }, ...groups]);
    setAddName("");
    setAddAliases("");
  };
  const import_batch = () => {
    const added = batch_groups(batchText, batchCategory);
    if (added.length === 0) return;
    save_groups([...added, ...groups]);
    setBatchText("");
    setBatchOpen(false);
  };
  const commit_alias = (g: DictGroup & { index: number }) => {
    const alias = aliasText.trim();
    if (alias !== "" && alias !== g.primary && !g.aliases.includes(alias))
      edit_group(g.index, (x) => ({ ...x, aliases: [...x.aliases, alias] }));
    setAliasRow(null);
    setAliasText("");
  };
  const add_white = () => {
    const t = whiteText.trim();
    if (t === "") return;
    p.onAddWhitelist(t);
    setWhiteText("");
  };
  const onEnter = (action: () => void) => (e: KeyboardEvent) => {
    if (key_name(e) === "Enter") {
      e.preventDefault();
      action();
    }
  };

  return (
    <section class="dict-view" aria-label="词库与白名单" data-testid="dict-view">
      <div class="dict-packbar">
        <ProfileSwitcher
          profiles={p.profiles}
          activeProfileId={p.activeProfileId}
          alignLeft
          onSelectProfile={p.onSelectProfile}
          onOpenCreate={p.onOpenCreateProfile}
          onOpenManage={p.onOpenManageProfile}
        />
        <span class="dict-packhint">
          {isDefault
            ? "当前为「通用」基础词库（所有项目场景默认叠加生效）"
            : `正在编辑「${activeName}」专属词库（脱敏时自动叠加「通用」基础词库）`}
        </span>
        <button type="button" class="btn btn-small" onClick={p.onOpenManageProfile}>
          管理词库包
        </button>
      </div>
      <div class="dict-panes">
        <section class="dict-pane dict-words">
          <header class="dict-pane-head">
            <span class="dict-pane-title">本单位必脱词库（最高优先级 · 全队列实时生效）</span>
            {!textMode && (
              <button type="button" class="btn btn-small" onClick={() => setBatchOpen((o) => !o)}>
                批量粘贴导入
              </button>
            )}
            <button type="button" class="btn btn-small" onClick={() => setTextMode((m) => !m)}>
              {textMode ? "返回列表模式" : "文本模式"}
            </button>
            <button type="button" class="btn btn-small" onClick={p.onImportToml}>
              导入配置
            </button>
            <button type="button" class="btn btn-small" onClick={p.onExportToml}>
              导出配置
            </button>
            <button type="button" class="btn btn-small" onClick={() => setResetOpen(true)}>
              恢复默认示例
            </button>
          </header>
          {textMode ? (
            <textarea
              class="dict-text"
              data-testid="dict-text"
              data-main-field=""
              aria-label="词库文本"
              spellcheck={false}
              value={p.dictRaw}
              onInput={(e) => p.onChangeDictRaw(e.currentTarget.value, true)}
            />
          ) : (
            <>
              <div class="dict-addrow">
                <CategorySelect value={addCategory} onChange={setAddCategory} label="类别" />
                <input
                  class="sheet-field dict-add-name"
                  data-testid="dict-add-name"
                  data-main-field=""
                  placeholder="输入单位全称或人员姓名"
                  title="例如：澜沧新能源科技股份有限公司"
                  value={addName}
                  onInput={(e) => setAddName(e.currentTarget.value)}
                  onKeyDown={onEnter(add)}
                />
                <input
                  class="sheet-field dict-add-aliases"
                  data-testid="dict-add-aliases"
                  placeholder="简称/别称（选填，逗号隔开）"
                  value={addAliases}
                  onInput={(e) => setAddAliases(e.currentTarget.value)}
                  onKeyDown={onEnter(add)}
                />
                <button type="button" class="btn btn-primary" onClick={add}>
                  添加
                </button>
              </div>
              {batchOpen && (
                <div class="dict-batch">
                  <div class="sheet-note">每行一条，支持直接粘贴 Excel 多列（第一列为全称，后续列为简称）</div>
                  <CategorySelect value={batchCategory} onChange={setBatchCategory} prefix="导入为：" label="导入类别" />
                  <textarea
                    class="sheet-field"
                    rows={4}
                    data-testid="dict-batch-text"
                    placeholder={"示例：\n北辰重工集团有限公司\t北辰重工\n张明远\t张总"}
                    value={batchText}
                    onInput={(e) => setBatchText(e.currentTarget.value)}
                  />
                  <div class="dict-batch-actions">
                    <button type="button" class="btn btn-small" onClick={() => setBatchOpen(false)}>
                      取消
                    </button>
                    <button type="button" class="btn btn-small btn-primary" onClick={import_batch}>
                      确认导入
                    </button>
                  </div>
                </div>
              )}
              <div class="dict-toolbar">
                <div class="dict-pills" role="tablist">
                  {[{ value: "all" as CategoryFilter, label: "全部" }, ...EDITOR_CATEGORIES].map((c) => (
                    <button
                      type="button"
                      key={c.value}
                      role="tab"
                      aria-selected={filter === c.value}
                      class={`dict-pill${filter === c.value ? " active" : ""}`}
                      onClick={() => setFilter(c.value)}
                    >
                      {c.label} ({counts[c.value]})
                    </button>
                  ))}
                </div>
                <span class="spacer" />
                {p.autoDictTerms.length > 0 && (
                  <button type="button" class="btn btn-small" onClick={p.onClearAutoDictTerms}>
                    清理自动词条 ({p.autoDictTerms.length})
                  </button>
                )}
                <input
                  class="sheet-field dict-search"
                  placeholder="搜索词条..."
                  value={search}
                  onInput={(e) => setSearch(e.currentTarget.value)}
                />
              </div>
              {shown.length === 0 && (
                <p class="dict-empty" data-testid="dict-empty">
                  {groups.length === 0
                    ? isDefault
                      ? "词库为空：在上方输入单位全称或人员姓名添加，或「批量粘贴导入」。"
                      : `「${activeName}」还没有专属必脱词：在上方添加，或「批量粘贴导入」；「通用」基础词库照常叠加生效。`
                    : "没有符合筛选条件的词条。"}
                </p>
              )}
              <ul class="dict-rows" data-testid="dict-rows">
                {shown.map((g) => (
                  <li key={g.index} class="dict-row">
                    <span class={`dict-cat cat-${g.category}`}>{prefix_for_category(g.category)}</span>
                    <strong class="dict-primary">{g.primary}</strong>
                    {g.autoAdded && <span class="dict-auto">模型自动</span>}
                    {g.aliases.map((a, i) => (
                      <span key={i} class="dict-alias">
                        {a}
                        <button
                          type="button"
                          class="chip-x"
                          aria-label={`删除简称 ${a}`}
                          onClick={() => edit_group(g.index, (x) => ({ ...x, aliases: x.aliases.filter((y) => y !== a) }))}
                        >
                          ×
                        </button>
                      </span>
                    ))}
                    {aliasRow === g.index ? (
                      <input
                        class="dict-alias-input"
                        placeholder="输入简称回车"
                        ref={(el) => el?.focus()}
                        value={aliasText}
                        onInput={(e) => setAliasText(e.currentTarget.value)}
                        onKeyDown={(e) => {
                          if (key_name(e) === "Enter") {
                            e.preventDefault();
                            commit_alias(g);
                          } else if (key_name(e) === "Escape") {
                            e.stopPropagation();
                            setAliasRow(null);
                            setAliasText("");
                          }
                        }}
                        onBlur={() => {
                          setAliasRow(null);
                          setAliasText("");
                        }}
                      />
                    ) : (
                      <button type="button" class="btn-link dict-add-alias" onClick={() => setAliasRow(g.index)}>
                        + 简称
                      </button>
                    )}
                    <span class="spacer" />
                    <span class="dict-token">
                      → {open}
                      {prefix_for_category(g.category)}
                      {close}
                    </span>
                    <button
                      type="button"
                      class="chip-x"
                      aria-label={`删除 ${g.primary}`}
                      onClick={() => save_groups(groups.filter((_, i) => i !== g.index))}
                    >
                      ×
                    </button>
                  </li>
                ))}
              </ul>
            </>
          )}
        </section>
        <section class="dict-pane dict-white">
          <header class="dict-pane-head">
            <span class="dict-pane-title">永不脱敏白名单（防止误杀公共机构）</span>
            <span class="dict-white-count">{p.whitelist.length} 条</span>
          </header>
          <div class="dict-addrow">
            <input
              class="sheet-field"
              data-testid="white-input"
              placeholder="输入机构或专有名词，回车添加..."
              value={whiteText}
              onInput={(e) => setWhiteText(e.currentTarget.value)}
              onKeyDown={onEnter(add_white)}
            />
            <button type="button" class="btn" onClick={add_white}>
              添加
            </button>
          </div>
          {p.whitelist.length === 0 && (
            <p class="dict-empty" data-testid="white-empty">
              {isDefault
                ? "白名单为空：在上方输入不应脱敏的机构或专有名词，回车添加。"
                : `「${activeName}」还没有专属白名单：在上方添加；「通用」白名单照常叠加生效。`}
            </p>
          )}
          <div class="dict-white-tags" data-testid="white-tags">
            {p.whitelist.map((w, i) => (
              <span key={`${i}-${w}`} class="dict-white-tag">
                <span class="dict-white-text">{w}</span>
                <button type="button" class="chip-x" aria-label={`移除 ${w}`} onClick={() => p.onRemoveWhitelist(w)}>
                  ×
                </button>
              </span>
            ))}
          </div>
        </section>
      </div>
      {resetOpen && (
        <Sheet title="确认恢复默认示例？" onClose={() => setResetOpen(false)} ariaLabel="恢复默认示例确认"
          footer={
            <>
              <button type="button" class="btn" onClick={() => setResetOpen(false)}>
                取消
              </button>
              <button
                type="button"
                class="btn btn-primary"
                onClick={() => {
                  setResetOpen(false);
                  p.onResetDefault();
                }}
              >
                确认恢复默认
              </button>
            </>
          }
        >
          <p>此操作将用内置示例词库与默认白名单覆盖当前的本机词库配置，并立即保存到本机。建议先点击「导出配置」备份当前词库。</p>
        </Sheet>
      )}
    </section>
  );
}
