// The page's defaults and built-in data: settings, rule switches, the sample
// documents, the default word list and whitelist, and the model catalogue as
// the page lists it before the backend answers. All names and numbers in the
// samples are fictional.
import type { PlaceholderStyle } from "./vocabulary";

export const PAGE_VERSION = "0.3.0";

export interface RuleConfig {
  orgPerson: boolean;
  contact: boolean;
  amount: boolean;
  tech: boolean;
  sharedMapping: boolean;
  placeholderStyle: PlaceholderStyle;
  keepAmountUnit: boolean;
}

export interface AppSettings {
  version: number;
  strictOfflineMode: boolean;
  customModelSourceUrl: string | null;
  offlineModelEnabled: boolean;
  modelSelectMode: "single" | "multi";
  enabledModelIds: string[];
  computePreference: "auto" | "cpu_only";
  autoCheckUpdates: boolean;
  acceptedDisclaimerVersion: number;
  onboardingCompleted: boolean;
  rules: RuleConfig;
  appendGuardPrompt: boolean;
  highlightRestored: boolean;
  autoOpenFolder: boolean;
  autoAddModelTerms: boolean;
  themeMode: "system" | "light" | "dark";
  customExportDir: string | null;
  scrubOfficeMetadata: boolean;
  globalShortcutEnabled: boolean;
  globalShortcut: string;
  activeProfileId: string;
}

export const DEFAULT_RULES: Readonly<RuleConfig> = Object.freeze({
  orgPerson: true,
  contact: true,
  amount: true,
  tech: true,
  sharedMapping: true,
  placeholderStyle: "hex",
  keepAmountUnit: true,
});

// A fresh copy each call, so no caller can change the defaults of another.
export function default_settings(): AppSettings {
  return {
    version: 1,
    strictOfflineMode: false,
    customModelSourceUrl: null,
    offlineModelEnabled: true,
    modelSelectMode: "single",
    enabledModelIds: ["corvane"],
    computePreference: "auto",
    autoCheckUpdates: true,
    acceptedDisclaimerVersion: 0,
    onboardingCompleted: false,
    rules: { ...DEFAULT_RULES },
    appendGuardPrompt: true,
    highlightRestored: true,
    autoOpenFolder: true,
    autoAddModelTerms: false,
    themeMode: "system",
    customExportDir: null,
    scrubOfficeMetadata: true,
    globalShortcutEnabled: true,
    globalShortcut: "Alt+Shift+R",
    activeProfileId: "default",
  };
}

export const DEFAULT_SETTINGS: Readonly<AppSettings> = Object.freeze(default_settings());

export interface SampleDocument {
  id: string;
  name: string;
  ext: string;
  selected: boolean;
  content: string;
}

export const SAMPLE_DOCUMENTS: ReadonlyArray<SampleDocument> = [
  {
    id: "d1",
    name: "关于追加风电项目投资的请示.docx",
    ext: "docx",
    selected: true,
    content:
      "澜新能发〔2024〕17号\n\n国家发展和改革委员会、国家能源局：\n\n" +
      "澜沧新能源科技股份有限公司（以下简称“澜沧新能”）拟对青岚山风电场二期项目追加投资 3,860 万元，" +
      "主要设备由北辰重工装备有限公司供应。\n\n" +
      "联系人：林晓舟，手机 13912345678，身份证号 11010519880612407X，邮箱 lin.xz@lancang-energy.cn。",
  },
  {
    id: "d2",
    name: "供应商台账.xlsx",
    ext: "xlsx",
    selected: true,
    content:
      "供应商\t统一社会信用代码\t合同金额\t联系人\n" +
      "北辰重工装备有限公司（北辰重工）\t91110108MA01ABCD2H\t1,250 万元\t采购经理：周明远\n" +
      "苍梧水利工程局\t\t486.5 万元\t项目负责人：何静怡\n" +
      "联系电话 13800138000，开户账号 6222021234567890128，邮箱 finance@cangwu-water.cn",
  },
  {
    id: "d3",
    name: "故障排查记录.txt",
    ext: "txt",
    selected: true,
    content:
      "2024-05-18 14:32 值班工程师：宋一帆\n" +
      "网关 10.12.3.45 无法访问 192.168.20.8，内部主机 scada-gw01.plant.internal 日志报错。\n" +
      "临时使用的测试密钥 sk-proj-7fA2kLm9Qx3Zp8Rt5Vw1Yb6Nc4Hd0Js 已吊销。",
  },
  {
    id: "d4",
    name: "项目周例会纪要.docx",
    ext: "docx",
    selected: false,
    content:
      "内部资料 注意保存\n\n青岚山风电场二期项目周例会纪要\n\n" +
      "参会：澜沧新能源科技股份有限公司 王经理。会议内容属工作秘密，不得外传。",
  },
];

export const DEFAULT_WORD_LIST = [
  "澜沧新能源科技股份有限公司 | 澜沧新能 | 澜沧新能源 => 企",
  "青岚山风电场二期项目 | 青岚山二期 => 项",
  "北辰重工装备有限公司 | 北辰重工 => 企",
  "苍梧水利工程局 => 企",
].join("\n");

export const DEFAULT_WHITELIST: ReadonlyArray<string> = [
  "国家发展和改革委员会",
  "国家发展改革委",
  "国家能源局",
  "财政部",
  "生态环境部",
  "办公室",
  "综合部",
];

export interface ModelEntry {
  id: string;
  name: string;
  desc: string;
  size: string;
  ramMb: number;
  runtime: string;
  badge: string;
  badgeRec: boolean;
  installed: boolean;
  enabled: boolean;
  downloadAvailable: boolean;
  localPath: string | null;
  installOrigin: string | null;
  verificationStatus: string | null;
  installedAt: string | null;
  artifactFilename: string;
  expectedBytes: number | null;
  expectedSha256: string | null;
  engineReady: boolean;
  engineNote: string | null;
}

function catalogue_entry(e: Omit<ModelEntry, "localPath" | "installOrigin" | "verificationStatus" | "installedAt">,
                         builtin = false): ModelEntry {
  return {
    ...e,
    localPath: null,
    installOrigin: builtin ? "builtin" : null,
    verificationStatus: builtin ? "builtin" : null,
    installedAt: null,
  };
}

// The digests of the two downloadable models are filled in by the deployment's
// catalogue; until then the page knows none.
export const MODEL_CATALOGUE: ReadonlyArray<ModelEntry> = [
  catalogue_entry(
    {
      id: "corvane",
      name: "内置启发式基线",
      desc: "随软件内置的零体积上下文规则补漏器，无需下载即可提供基础中文人名与称谓识别。",
      size: "0 MB",
      ramMb: 0,
      runtime: "本地启发式规则 · 即开即用",
      badge: "默认内置",
      badgeRec: false,
      installed: true,
      enabled: true,
      downloadAvailable: false,
      artifactFilename: "builtin-heuristic-baseline",
      expectedBytes: null,
      expectedSha256: null,
      engineReady: true,
      engineNote: null,
    },
    true,
  ),
  catalogue_entry({
    id: "uie",
    name: "中文 RoBERTa-CLUENER NER (INT8)",
    desc: "标准中文命名实体识别模型包（CLUENER2020 INT8），擅长识别人名、公司、组织机构、政府部门与地址。",
    size: "98 MB",
    ramMb: 260,
    runtime: "ONNX INT8 · GPU/CPU",
    badge: "中文机构推荐",
    badgeRec: true,
    installed: false,
    enabled: false,
    downloadAvailable: true,
    artifactFilename: "model.int8.onnx",
    expectedBytes: 102899812,
    expectedSha256: null,
    engineReady: true,
    engineNote: null,
  }),
  catalogue_entry({
    id: "aiguard",
    name: "浙大 AIguard-0.6B-PII-Chinese",
    desc: "专为中文隐私保护微调，覆盖 21 类国内证件号与详细地址。",
    size: "420 MB",
    ramMb: 680,
    runtime: "GGUF Q4 · GPU/CPU",
    badge: "中文证件/地址",
    badgeRec: false,
    installed: false,
    enabled: false,
    downloadAvailable: false,
    artifactFilename: "aiguard-0.6b-pii-q4.gguf",
    expectedBytes: null,
    expectedSha256: null,
    engineReady: false,
    engineNote: "GGUF 引擎即将支持，当前可预先导入管理",
  }),
  catalogue_entry({
    id: "lfm25",
    name: "多语言 BERT-NER (INT8)",
    desc: "多语言命名实体识别模型包（mBERT-NER INT8），支持中英混排文档中的人名、机构与地点识别。",
    size: "173 MB",
    ramMb: 420,
    runtime: "ONNX INT8 · GPU/CPU",
    badge: "中英多语言",
    badgeRec: false,
    installed: false,
    enabled: false,
    downloadAvailable: true,
    artifactFilename: "model_quantized.onnx",
    expectedBytes: 181371912,
    expectedSha256: null,
    engineReady: true,
    engineNote: null,
  }),
];
