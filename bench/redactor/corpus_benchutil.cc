/*
 * Generates business prose from fixed word tables and one seeded random generator. make_corpus
 * first collects distinct organisation names, then appends sentences until the byte target is
 * reached, drawing names from the front of that list and noting some of the numbers it plants. The
 * helpers share the generator by reference, so adding, removing or reordering a draw changes
 * everything generated after it. Identity cards, bank cards and credit codes end in a computed
 * check character, so they hold up under a checksum test.
 */
#include "redactor/corpus.h"

#include <random>
#include <unordered_set>

namespace tr::bench {

namespace {

const char* const kRegions[] = {"华北", "江南", "西部", "东方", "中原", "岭南", "北方", "沿海", "滨江", "天府",
                                "齐鲁", "燕山", "长江", "珠江", "黄河", "太湖", "东海", "南山", "西湖", "京华"};
const char* const kCores[] = {"恒信", "瑞达", "鼎盛", "华泰", "启航", "博远", "宏图", "新元", "汇通", "安泰",
                              "明德", "嘉禾", "正和", "远景", "同创", "聚能", "天成", "众合", "中科", "联创",
                              "卓越", "国泰", "金桥", "银河", "星辰", "海纳", "云帆", "智汇", "德润", "广源"};
const char* const kTrades[] = {"科技", "信息", "能源", "建设", "物流", "医药", "电子", "传媒", "环保", "制造"};
const char* const kSuffixes[] = {"有限公司", "股份有限公司", "集团有限公司", "研究院", "工程有限公司"};
const char* const kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "周", "吴", "徐", "孙", "马", "朱"};
const char* const kGiven[] = {"建国", "明", "伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "洋", "勇", "艳", "杰"};
const char* const kTitles[] = {"经理", "主任", "总监", "部长"};
const char* const kFiller[] = {
    "根据双方友好协商，现就项目合作事宜达成如下协议。",
    "本合同自双方签字盖章之日起生效，有效期为三年。",
    "会议讨论了下一阶段的工作安排和预算执行情况。",
    "请各部门于本周五前提交季度总结材料，逾期不予受理。",
    "乙方应按照甲方要求完成系统部署，并提供必要的技术支持。",
    "如遇不可抗力导致合同无法履行，双方均不承担违约责任。",
    "项目验收合格后，甲方应在十五个工作日内支付剩余款项。",
    "与会人员一致同意上述方案，并责成相关部门抓紧落实。",
};

// Appends to out without clearing it; leading zeros are possible.
void digits(std::mt19937_64& rng, size_t n, std::string* out) {
  for (size_t i = 0; i < n; ++i) out->push_back(static_cast<char>('0' + rng() % 10));
}

std::string phone(std::mt19937_64& rng) {
  std::string s = "1";
  // The second digit runs from 3 to 9; nine more make 11 in all.
  s.push_back(static_cast<char>('3' + rng() % 7));
  digits(rng, 9, &s);
  return s;
}

std::string id_card(std::mt19937_64& rng) {
  static const int kW[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
  std::string s = "110105";
  s += std::to_string(1950 + rng() % 60);
  // Stopping at day 28 keeps the date valid in every month, February included.
  int month = 1 + static_cast<int>(rng() % 12), day = 1 + static_cast<int>(rng() % 28);
  s += (month < 10 ? "0" : "") + std::to_string(month) + (day < 10 ? "0" : "") + std::to_string(day);
  digits(rng, 3, &s);
  int sum = 0;
  // The subtraction works because the first 17 characters are all digits; an X can only appear as
  // the last one.
  for (int i = 0; i < 17; ++i) sum += (s[i] - '0') * kW[i];
  // The remainder indexes the table: a sum of 142 leaves 10 and gives 2, while 145 leaves 2 and
  // gives X.
  s.push_back("10X98765432"[sum % 11]);
  return s;
}

std::string bank_card(std::mt19937_64& rng) {
  std::string s = "6222";
  digits(rng, 14, &s);  // 18 digits before the check digit: 19 in all
  int sum = 0;
  for (size_t k = 0; k < s.size(); ++k) {
    int d = s[s.size() - 1 - k] - '0';
    if (k % 2 == 0) d = d < 5 ? 2 * d : 2 * d - 9;  // positions shift by the check digit to come
    sum += d;
  }
  // The outer remainder turns 10 into 0: a sum of 83 gives 7, a sum of 90 gives 0.
  s.push_back(static_cast<char>('0' + (10 - sum % 10) % 10));
  return s;
}

std::string credit_code(std::mt19937_64& rng) {
  static const std::string kA = "0123456789ABCDEFGHJKLMNPQRTUWXY";
  static const int kW[17] = {1, 3, 9, 27, 19, 26, 16, 17, 20, 29, 25, 13, 8, 24, 10, 30, 28};
  std::string s = "91";
  digits(rng, 6, &s);
  for (int i = 0; i < 9; ++i) s.push_back(kA[rng() % kA.size()]);
  int sum = 0;
  for (int i = 0; i < 17; ++i) sum += static_cast<int>(kA.find(s[i])) * kW[i];
  // Brings the weighted total to a multiple of 31: a sum of 100 leaves 7, so position 24, Q, is
  // added. The outer remainder maps 31 back to 0.
  s.push_back(kA[(31 - sum % 31) % 31]);
  return s;
}

std::string person(std::mt19937_64& rng) {
  return std::string(kSurnames[rng() % std::size(kSurnames)]) + kGiven[rng() % std::size(kGiven)];
}

template <size_t N>
const char* pick(std::mt19937_64& rng, const char* const (&arr)[N]) {
  return arr[rng() % N];
}

}  // namespace

// term_count must be at least 1 for any text to be made, since the sentence loop takes a remainder
// by planted_terms.
Corpus make_corpus(size_t min_bytes, size_t term_count, double record_share, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Corpus c;
  std::unordered_set<std::string> seen;
  while (c.terms.size() < term_count) {
    std::string name = std::string(pick(rng, kRegions)) + pick(rng, kCores) + pick(rng, kCores) +
                       pick(rng, kTrades) + pick(rng, kSuffixes);
    // Every third name takes this shorter project form, replacing the one just drawn. A duplicate
    // leaves seen unchanged, so the retry uses the same form. The longer form has 20 * 30 * 30 *
    // 10 * 5 = 900,000 combinations, which limits how many distinct names the loop can find.
    if (seen.size() % 3 == 2) name = std::string(pick(rng, kCores)) + std::to_string(rng() % 100000) + "号项目";
    if (seen.insert(name).second) c.terms.push_back(name);
  }
  // With 10,000 terms only the first 2,000 can be planted; the others are in the list but are
  // never drawn for a sentence.
  c.planted_terms = std::min<size_t>(term_count, 2000);
  std::string& t = c.text;
  t.reserve(min_bytes + 4096);
  while (t.size() < min_bytes) {
    // The name is drawn and counted before the sentence kind is known. Kinds that do not use it
    // must take the count back, or planted_term_occurrences would be too high.
    const std::string& org = c.terms[rng() % c.planted_terms];
    ++c.planted_term_occurrences;
    // A share of 0.7 accepts draws 0 to 699 out of 0 to 999; a share of 0 gives filler alone.
    const bool record = static_cast<double>(rng() % 1000) < record_share * 1000;
    switch (record ? rng() % 7 : 7) {
      case 0: {
        std::string p = phone(rng);
        // Keeps the first 64 as a sample; later numbers still go into the text.
        if (c.phones.size() < 64) c.phones.push_back(p);
        t += "甲方：" + org + "，联系人：" + person(rng) + "，电话：" + p + "。";
        break;
      }
      case 1: {
        std::string id = id_card(rng);
        if (c.id_cards.size() < 64) c.id_cards.push_back(id);
        t += "经办人" + person(rng) + "，身份证号码：" + id + "，代表" + org + "签署本协议。";
        break;
      }
      case 2:
        t += "收款单位：" + org + "，开户账号：" + bank_card(rng) + "，统一社会信用代码：" + credit_code(rng) + "。";
        break;
      case 3:
        t += "合同总金额为¥" + std::to_string(10 + rng() % 9000) + "," + std::to_string(100 + rng() % 900) +
             ".00元（人民币壹拾贰万叁仟元整），由" + org + "分两期支付。";
        break;
      case 4:
        // This sentence names no organisation.
        --c.planted_term_occurrences;
        t += "项目预算" + std::to_string(rng() % 500) + ".5万元，" + person(rng) + pick(rng, kTitles) +
             "负责审核，联系邮箱zhang" + std::to_string(rng() % 1000) + "@example.com。";
        break;
      case 5:
        t += "服务器地址10." + std::to_string(rng() % 256) + "." + std::to_string(rng() % 256) + "." +
             std::to_string(rng() % 256) + "，由" + org + "运维，内部资料，注意保密。";
        break;
      case 6:
        // The year runs from 2010 to 2024.
        t += "依据京发〔20" + std::to_string(10 + rng() % 15) + "〕" + std::to_string(rng() % 300) + "号文件，" + org +
             "应于年底前完成整改。";
        break;
      default:
        --c.planted_term_occurrences;
        t += pick(rng, kFiller);
        t += pick(rng, kFiller);
        break;
    }
    if (rng() % 8 == 0) t += "\n";
  }
  return c;
}

}  // namespace tr::bench
