// "10 秒本地脱敏原理演练": four illustrated stages of one invented clause,
// from the local original through the tokens and the outside AI back to the
// restored text. It plays by itself from the first stage at every opening;
// touching a stage control stops the autoplay. Nothing here touches the queues.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { backdrop_closes, useModalFocus } from "./modal_focus";
import { WALKTHROUGH_INTERVAL_MS, WALKTHROUGH_STAGES, play_button_label } from "./onboarding_logic";
import { useEscapeKey } from "./useEscapeKey";

export interface WalkthroughModalProps {
  open: boolean;
  onClose: () => void;
}

const COMPANY = "星衡智算科技有限公司";
const PERSON = "林书远";
const LAST = WALKTHROUGH_STAGES.length - 1;

const Ent = ({ children }: { children: ComponentChildren }) => <mark class="wt-entity">{children}</mark>;
const Tok = ({ children }: { children: ComponentChildren }) => <span class="tok source-dict wt-tok">{children}</span>;
const Back = ({ children }: { children: ComponentChildren }) => <span class="tok-restored">{children}</span>;

function Card({ title, children }: { title: string; children: ComponentChildren }) {
  return (
    <div class="wt-card">
      <div class="wt-card-title">{title}</div>
      {children}
    </div>
  );
}

function Illustration({ stage }: { stage: number }) {
  switch (stage) {
    case 0:
      return (
        <Card title="本机原文片段（未脱敏）">
          <p class="wt-text">
            甲方与<Ent>{COMPANY}</Ent>签订二期算力采购框架协议，由<Ent>{PERSON}</Ent>担任项目联系人，合同总价<Ent>380</Ent>
            万元。
          </p>
          <div class="wt-tags">
            <span class="pill pill-accent">单位：{COMPANY}</span>
            <span class="pill pill-accent">人名：{PERSON}</span>
            <span class="pill pill-accent">金额：380万元</span>
          </div>
        </Card>
      );
    case 1:
      return (
        <div class="wt-pair">
          <Card title="脱敏后文本（本地生成）">
            <p class="wt-text">
              甲方与<Tok>〔企01〕</Tok>签订二期算力采购框架协议，由<Tok>〔人01〕</Tok>担任项目联系人，合同总价
              <Tok>〔金01〕</Tok>万元。
            </p>
          </Card>
          <Card title="本机 .qmap 映射钥匙（仅驻留本机）">
            <ul class="wt-keys">
              {(
                [
                  ["〔企01〕", COMPANY, "L1 词库"],
                  ["〔人01〕", PERSON, "L3 模型"],
                  ["〔金01〕", "380", "L2 正则"],
                ] as const
              ).map(([token, orig, layer]) => (
                <li key={token}>
                  <span class="wt-key-token">{token}</span>
                  <span class="wt-arrow">→</span>
                  <span class="wt-key-orig">{orig}</span>
                  <span class="pill pill-muted">{layer}</span>
                </li>
              ))}
            </ul>
          </Card>
        </div>
      );
    case 2:
      return (
        <div class="wt-pair">
          <Card title="发给外部 AI 的脱敏稿">
            <p class="wt-text wt-prompt">请润色以下条款，保持占位符原样不变：</p>
            <p class="wt-text">
              甲方与<Tok>〔企01〕</Tok>签订二期算力采购框架协议，由<Tok>〔人01〕</Tok>担任联系人……总价<Tok>〔金01〕</Tok>
              万元。
            </p>
          </Card>
          <Card title="外部 AI 返回的润色稿">
            <p class="wt-text">
              经双方协商，甲方与<Tok>〔企01〕</Tok>就二期算力采购订立框架协议，项目联系人为<Tok>〔人01〕</Tok>
              ，合同总价款为人民币<Tok>〔金01〕</Tok>万元。
            </p>
          </Card>
        </div>
      );
    default:
      return (
        <Card title="本机单遍还原终稿（零残留标记）">
          <p class="wt-text">
            经双方协商，甲方与<Back>{COMPANY}</Back>就二期算力采购订立框架协议，项目联系人为<Back>{PERSON}</Back>
            ，合同总价款为人民币<Back>380</Back>万元。
          </p>
          <div class="wt-tags">
            <span class="pill pill-ok">精确还原：3 处</span>
            <span class="pill pill-ok">残留占位符：0 处</span>
            <span class="pill pill-muted">支持阅后即焚清空内存</span>
          </div>
        </Card>
      );
  }
}

export function WalkthroughModal(p: WalkthroughModalProps) {
  const [stage, setStage] = useState(0);
  const [playing, setPlaying] = useState(true);
  const box = useRef<HTMLDivElement>(null);
  useModalFocus(box, p.open);
  // Every opening starts at the first stage, playing.
  useEffect(() => {
    setStage(0);
    setPlaying(true);
  }, [p.open]);
  useEscapeKey(p.open, p.onClose, true, box);

  useEffect(() => {
    if (!p.open || !playing) return;
    const timer = setInterval(() => {
      setStage((s) => {
        if (s >= LAST) {
          setPlaying(false);
          return s;
        }
        return s + 1;
      });
    }, WALKTHROUGH_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [p.open, playing]);

  if (!p.open) return null;
  const current = WALKTHROUGH_STAGES[stage];
  const go = (index: number) => {
    setPlaying(false);
    setStage(index);
  };
  const onPlay = () => {
    if (!playing && stage === LAST) {
      setStage(0);
      setPlaying(true);
    } else {
      setPlaying(!playing);
    }
  };

  return (
    <div class="sheet-backdrop" onClick={(e) => backdrop_closes(e) && p.onClose()}>
      <div
        ref={box}
        tabIndex={-1}
        class="sheet walkthrough"
        role="dialog"
        aria-modal="true"
        aria-label="10 秒本地脱敏原理演练"
        data-testid="walkthrough"
        data-stage={stage}
        onClick={(e) => e.stopPropagation()}
      >
        <header class="sheet-header">
          <span class="sheet-title">10 秒本地脱敏原理演练</span>
          <span class="pill pill-muted">示例演示 · 不影响当前队列</span>
          <button type="button" class="btn btn-ghost btn-small" onClick={() => p.onClose()}>
            关闭
          </button>
        </header>
        <div class="wt-stepper" role="tablist" aria-label="演练步骤">
          {WALKTHROUGH_STAGES.map((s) => (
            <button
              key={s.index}
              type="button"
              role="tab"
              aria-selected={s.index === stage}
              class={`wt-step${s.index === stage ? " current" : s.index < stage ? " done" : ""}`}
              onClick={() => go(s.index)}
            >
              {s.shortTitle}
            </button>
          ))}
        </div>
        <div class="sheet-body wt-body">
          <div class="wt-heading">
            <span class="wt-heading-text">{current.heading}</span>
            <span class="pill pill-ok">{current.boundaryTag}</span>
          </div>
          <p class="wt-summary">{current.summary}</p>
          <Illustration stage={stage} />
        </div>
        <footer class="sheet-footer">
          <button type="button" class="btn btn-small" data-testid="walkthrough-play" onClick={onPlay}>
            {play_button_label(stage, playing)}
          </button>
          <span class="wt-counter">
            {stage + 1} / {WALKTHROUGH_STAGES.length}
          </span>
          <span class="spacer" />
          <button type="button" class="btn btn-small" disabled={stage === 0} onClick={() => go(stage - 1)}>
            上一步
          </button>
          {stage < LAST ? (
            <button type="button" class="btn btn-primary btn-small" onClick={() => go(stage + 1)}>
              下一步
            </button>
          ) : (
            <button type="button" class="btn btn-primary btn-small" onClick={() => p.onClose()}>
              完成了解
            </button>
          )}
        </footer>
      </div>
    </div>
  );
}
