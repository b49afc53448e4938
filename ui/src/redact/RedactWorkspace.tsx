// The view "批量脱敏": rule bar, secrecy banner, and the queue, source editor
// and preview side by side.
import type { AppSettings, ModelEntry } from "../vocabulary/defaults";
import type { WordLists } from "../wordlists/useWordLists";
import { ModelPill } from "./ModelPill";
import { PreviewPane } from "./PreviewPane";
import { QueuePane } from "./QueuePane";
import { RuleBar, type RuleName } from "./RuleBar";
import { ProfileSwitcher } from "../wordlists/ProfileSwitcher";
import { SecrecyBanner } from "./SecrecyBanner";
import { SourceEditor } from "./SourceEditor";
import type { Redaction } from "./useRedaction";
import type { useTermCapture } from "./useTermCapture";

export interface RedactWorkspaceProps {
  redaction: Redaction;
  capture: ReturnType<typeof useTermCapture>;
  settings: AppSettings;
  models: ModelEntry[];
  wordLists: WordLists;
  isDraggingFile: boolean;
  onToggleRule: (name: RuleName) => void;
  onToggleAppendGuard: (on: boolean) => void;
  onOpenModelSettings: () => void;
  onOpenDiscoverSheet: () => void;
  onOpenBatchExport: () => void;
  onSelectProfile: (id: string) => void;
  onOpenCreateProfile: () => void;
  onOpenManageProfile: () => void;
}

export function RedactWorkspace(p: RedactWorkspaceProps) {
  const r = p.redaction;
  const doc = r.docs.find((d) => d.id === r.activeDocId) ?? null;
  const result = doc ? (r.resultsMap[doc.id] ?? null) : null;
  const secrets = result?.secretHits ?? [];
  return (
    <div class="workspace">
      <RuleBar rules={p.settings.rules} onToggleRule={p.onToggleRule}>
        <ProfileSwitcher
          profiles={p.wordLists.profiles}
          activeProfileId={p.wordLists.activeProfileId}
          onSelectProfile={p.onSelectProfile}
          onOpenCreate={p.onOpenCreateProfile}
          onOpenManage={p.onOpenManageProfile}
        />
        <ModelPill
          offlineModelEnabled={p.settings.offlineModelEnabled}
          models={p.models}
          run={r.modelRun}
          onClick={p.onOpenModelSettings}
        />
      </RuleBar>
      {doc && secrets.length > 0 && !r.dismissedSecrets[doc.id] && (
        <SecrecyBanner marks={secrets} onDismiss={() => r.onDismissSecret(doc.id)} />
      )}
      <div class="panes">
        <QueuePane
          docs={r.docs}
          activeDocId={r.activeDocId}
          resultsMap={r.resultsMap}
          pendingDocs={r.pendingDocs}
          sharedMapping={p.settings.rules.sharedMapping}
          isDraggingFile={p.isDraggingFile}
          onSelectDoc={r.onSelectDoc}
          onToggleDocSelected={r.onToggleDocSelected}
          onToggleSelectAll={r.onToggleSelectAll}
          onAddBlankDoc={r.onAddBlankDoc}
          onPasteQuickRedact={r.onPasteQuickRedact}
          onLoadSampleDocs={r.onLoadSampleDocs}
          onAddFiles={r.onZoneFiles}
          onBrowserDrop={r.onBrowserDrop}
          onRemoveDoc={r.onRemoveDoc}
          onClearQueue={r.onClearQueue}
          onToggleSharedMapping={() => p.onToggleRule("sharedMapping")}
          onOpenBatchExport={p.onOpenBatchExport}
        />
        <SourceEditor
          doc={doc}
          queueEmpty={r.docs.length === 0}
          onChange={r.onUpdateDocContent}
          onConvert={r.onConvertOfficeToPlainText}
          onCopyOriginal={r.onCopyOriginal}
        />
        <PreviewPane
          activeDocId={r.activeDocId}
          result={result}
          pending={!!doc && r.pendingDocs.has(doc.id)}
          models={p.models}
          activeInferenceBackends={r.activeInferenceBackends}
          modelWarnings={r.modelWarnings}
          selectedMapping={r.selectedMapping}
          sharedMapping={p.settings.rules.sharedMapping}
          discoveredTerms={r.discoveredTerms}
          autoAddModelTerms={p.settings.autoAddModelTerms}
          appendGuardPrompt={p.settings.appendGuardPrompt}
          onSelectToken={r.setSelectedMapping}
          onAddToWhitelist={p.capture.onAddToWhitelist}
          onSaveModelTermToDict={p.capture.onSaveModelTermToDict}
          onQuickAddSelectionTerm={p.capture.onQuickAddSelectionTerm}
          onQuickSessionRedactTerm={p.capture.onQuickSessionRedactTerm}
          onOpenDiscoverSheet={p.onOpenDiscoverSheet}
          onAddAllDiscovered={p.capture.onAddAllDiscovered}
          onOpenModelSettings={p.onOpenModelSettings}
          onToggleAppendGuard={p.onToggleAppendGuard}
          onCopyRedacted={r.onCopyRedacted}
        />
      </div>
    </div>
  );
}
