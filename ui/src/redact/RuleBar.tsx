// The rule bar: the four rule switches, the pack switcher and the model pill.
import type { RuleConfig } from "../vocabulary/defaults";
import type { ComponentChildren } from "preact";

export type RuleName = "orgPerson" | "contact" | "amount" | "tech" | "sharedMapping";

const RULE_CHIPS: ReadonlyArray<{ key: RuleName; title: string; subtitle: string }> = [
  { key: "orgPerson", title: "人名与单位", subtitle: "词库 + 本地模型" },
  { key: "contact", title: "证件与联系", subtitle: "手机/身份证/账号" },
  { key: "amount", title: "金额与文号", subtitle: "合同价/发文字号" },
  { key: "tech", title: "技术与内网", subtitle: "Key/内网IP" },
];

export function RuleBar({ rules, onToggleRule, children }: {
  rules: RuleConfig;
  onToggleRule: (name: RuleName) => void;
  // The pack switcher and the model pill, right-aligned.
  children: ComponentChildren;
}) {
  return (
    <div class="rule-bar" data-tour="rules-model">
      <div class="rule-chips">
        {RULE_CHIPS.map((c) => (
          <label key={c.key} class={`rule-chip${rules[c.key] ? " on" : ""}`}>
            <input type="checkbox" checked={rules[c.key]} onChange={() => onToggleRule(c.key)} />
            <span class="rule-chip-text">
              <span class="rule-chip-title">{c.title}</span>
              <span class="rule-chip-sub">{c.subtitle}</span>
            </span>
          </label>
        ))}
      </div>
      <div class="rule-bar-right">{children}</div>
    </div>
  );
}
