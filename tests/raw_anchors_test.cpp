// The raw anchors (match/filter/raw_anchors.h): on blocks of lines of kana,
// kanji and hangul, each character written in every form it has (katakana,
// hiragana, half width, voiced composed and decomposed, compatibility
// ideographs), with broken bytes and stray marks among them, every line the
// scan reports gets through, in every form of the kernels; each vector form
// finds what the byte-by-byte one finds; and a plan that lost the forms of
// one piece lets some reported line go, so that the lines do test the forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "match/filter/filter.h"
#include "match/filter/raw_walk.h"
#include "match/kernels.h"
#include "match/line.h"
#include "tests/matcher_helpers.h"
#include "tests/restore.h"
#include "tests/rounds.h"

namespace {

// The forms of a character, written here by hand: the first is how the
// texts below spell it.
const std::vector<std::vector<std::string>> forms_of = {
    {"ファ", "ふぁ", "ﾌｧ"},
    {"フ", "ふ", "ﾌ", "ブ", "ぶ", "プ", "ぷ", "フ\u3099", "ふ\u309A", "㋫"},
    {"ァ", "ぁ", "ｧ"},
    {"イ", "い", "ｲ", "㋑"},
    {"ル", "る", "ﾙ", "㋸"},
    {"ガ", "が", "カ", "か", "ｶ", "カ\u3099", "か\u3099"},
    {"ド", "ど", "ト", "と", "ﾄ", "ト\u3099"},
    {"文", "\u2F42"},
    {"字", "\U0001F211"},
    {"列", "\uF99C"},
    {"한"},
    {"국"},
    {"어"},
    {"カ", "か", "ｶ", "ガ", "が"},
    {"タ", "た", "ﾀ", "ダ", "だ"},
    {"ナ", "な", "ﾅ"},
    {"東"},
    {"京"},
    {"都"},
    {"千"},
    {"代"},
    {"田"},
    {"区"},
    {"の", "ノ", "ﾉ"},
    {"内"},
    {"一"},
    {"丁"},
    {"目"},
    {"表"},
    {"記"},
};

// The forms of the character c (as the texts spell it), or c alone.
const std::vector<std::string>& forms(const std::string& c) {
    for (const auto& f : forms_of)
        if (f[0] == c)
            return f;
    static thread_local std::vector<std::string> alone;
    alone = {c};
    return alone;
}

// The characters of a UTF-8 text, each with the marks after it.
std::vector<std::string> characters(const std::string& text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

// Characters of no text here, bytes that are no UTF-8 and stray marks.
const char* const fillers[] = {"日", "本",     "は",     "、",       "ー",   "a",    "B", "1",
                               " ",  "\u3099", "\u0301", "\xE3\x82", "\x80", "\xFF", "ｰ", "語"};

std::string line_of(std::mt19937& random, const std::vector<std::string>& text) {
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    const auto filler = [&] { return std::string(fillers[pick(16)]); };
    const auto any_form = [&](const std::string& c) {
        const auto& f = forms(c);
        return f[static_cast<size_t>(pick(static_cast<int>(f.size())))];
    };
    std::string line;
    for (int w = pick(5); w > 0; --w)
        line += pick(3) == 0
                    ? any_form(text[static_cast<size_t>(pick(static_cast<int>(text.size())))])
                    : filler();
    if (pick(3) != 0) {
        std::vector<std::string> near = text;
        for (int e = pick(3); e > 0; --e) {
            const auto at = static_cast<size_t>(pick(static_cast<int>(near.size())));
            switch (pick(3)) {
            case 0:
                near.erase(near.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            case 1:
                near[at] = filler();
                break;
            default:
                near.insert(near.begin() + static_cast<std::ptrdiff_t>(at), filler());
            }
            if (near.empty())
                break;
        }
        for (const std::string& c : near)
            line += any_form(c);
    }
    for (int w = pick(4); w > 0; --w)
        line += filler();
    // Trimmed, as the block search gives lines to the filter.
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    while (!line.empty() && line.front() == ' ')
        line.erase(0, 1);
    return line + "\n";
}

const char* const texts[] = {
    "ファイル",       "文字列",       "ガイド",         "한국어",
    "ぶファ",         "カタカナ表記", "東京都千代田区", "東京都千代田区丸の内一丁目",
    "ファイル文字列", "カ\u3099イド"};

struct Form {
    const char* name;
    KernelForm form;
};
const Form kernel_forms[] = {
    {"plain", KernelForm::portable}, {"128", KernelForm::v128}, {"avx2", KernelForm::avx2}};

struct Block {
    std::string bytes;
    std::vector<std::pair<int, int>> lines;
};

Block block_of(std::mt19937& random, const std::vector<std::string>& text, int lines) {
    Block b;
    for (int i = 0; i < lines; ++i) {
        const std::string line = line_of(random, text);
        b.lines.emplace_back(static_cast<int>(b.bytes.size()),
                             static_cast<int>(b.bytes.size() + line.size() - 1));
        b.bytes += line;
    }
    return b;
}

// The lines the scan reports that the filter turns down, and those it
// reports; the marks the filter left behind in `marks`.
std::pair<int, int> missed(BlockFilter& filter, const Block& b, const Pattern& pattern,
                           std::vector<char>& units, std::vector<std::uint8_t>* marks) {
    start_filter(filter);
    int lost = 0;
    int reported = 0;
    const int size = static_cast<int>(b.bytes.size());
    for (const auto& [from, to] : b.lines) {
        if (from == to)
            continue;
        const bool reports =
            match_line(b.bytes.data() + from, to - from, units.data(), pattern, test_scratch)
                .position >= 0;
        const bool through = filter_may_match(filter, b.bytes.data(), size, from, to, pattern);
        reported += reports ? 1 : 0;
        if (reports && !through) {
            ++lost;
            if (lost == 1 && marks == nullptr)
                ADD_FAILURE() << "turned down: "
                              << shown(b.bytes.substr(static_cast<size_t>(from),
                                                      static_cast<size_t>(to - from)));
        }
    }
    if (marks != nullptr)
        marks->assign(filter.marks, filter.marks + (size >> filter_mark_shift) + 1);
    return {lost, reported};
}

// The kernels of `form`, with the pieces and the raw anchors forced on.
void force_form(KernelForm form) {
    match_kernels = match_kernels_of(form);
    match_kernels.pieces_always = true;
}

// force_form, then the raw anchors planned on the whole of b: their plan.
RawPlan& planned_in_form(BlockFilter& filter, KernelForm form, const Pattern& pattern,
                         const Block& b) {
    force_form(form);
    RawPlan& plan = filter.raw.plan;
    filter_detail::plan_raw_anchors(plan, pattern,
                                    reinterpret_cast<const unsigned char*>(b.bytes.data()),
                                    static_cast<int>(b.bytes.size()));
    return plan;
}

// Plans `pattern`, ファイル, in the portable form on a sample in which its
// piece イル is anchored on イ (る is the commoner there, い seldom has る
// after it), and gives the form イ of that anchor, or -1.
int planned_with_i(BlockFilter& filter, const Pattern& pattern) {
    Block sample;
    for (int round = 0; round < 100; ++round) // few enough to count
        sample.bytes += "ぁぁふふるるるるいいファイル\n";
    const RawPlan& plan = planned_in_form(filter, KernelForm::portable, pattern, sample);
    for (int f = 0; f < plan.forms; ++f)
        if (std::string(reinterpret_cast<const char*>(plan.form_bytes[f]), plan.form_length[f]) ==
                "イ" &&
            plan.next_forms[plan.piece_of[f]] > 0)
            return f;
    return -1;
}

// Whether raw_hit, given the form `form` at the first イ of `line` as the
// filter's first find in it, marks any cell.
bool raw_hit_marks(BlockFilter& filter, const std::string& line, int form, const Pattern& pattern) {
    filter.raw.done = 0;
    filter.raw.line_end = -1;
    std::vector<std::uint8_t> marks((line.size() >> filter_mark_shift) + 1, 0);
    filter_detail::raw_hit(filter.raw, reinterpret_cast<const unsigned char*>(line.data()),
                           static_cast<int>(line.size()), static_cast<int>(line.find("イ")), form,
                           pattern, marks.data());
    return std::count(marks.begin(), marks.end(), 1) > 0;
}

// A line and whether raw_hit marks any cell of it (raw_hit_marks).
struct MarkCase {
    const char* line;
    bool marked;
};

// Expects of each case what raw_hit_marks gives, in the plan of ファイル of
// planned_with_i, at its form イ.
void expect_marks(std::initializer_list<MarkCase> cases) {
    auto filter = std::make_unique<BlockFilter>();
    const Restore kept(match_kernels);
    const Pattern pattern = make_pattern("ファイル");
    const int form = planned_with_i(*filter, pattern);
    ASSERT_GE(form, 0);
    for (const MarkCase& c : cases) {
        SCOPED_TRACE(shown(c.line));
        EXPECT_EQ(raw_hit_marks(*filter, c.line, form, pattern), c.marked);
    }
}

} // namespace

TEST(RawAnchors, EveryReportedLineGetsThroughInEveryForm) {
    auto filter = std::make_unique<BlockFilter>();
    std::vector<char> units(filter_block_max);
    std::mt19937 random(20261228);
    const Restore kept(match_kernels);
    const int lines = rounds(2400);
    for (const char* given : texts) {
        SCOPED_TRACE(given);
        const Pattern pattern = make_pattern(given);
        ASSERT_TRUE(pattern.raw_fits);
        const std::vector<std::string> text = characters(given);
        const Block b = block_of(random, text, lines);
        std::vector<std::uint8_t> reference;
        for (const Form& form : kernel_forms) {
            if (!can_run(form.form))
                continue;
            SCOPED_TRACE(form.name);
            force_form(form.form);
            std::vector<std::uint8_t> marks;
            const auto [lost, reported] = missed(*filter, b, pattern, units, nullptr);
            EXPECT_EQ(lost, 0);
            EXPECT_GT(reported, lines / 20);
            EXPECT_EQ(filter->raw.decided, 2); // the anchors served the block
            missed(*filter, b, pattern, units, &marks);
            if (reference.empty())
                reference = marks;
            else
                EXPECT_EQ(marks, reference);
        }
    }
}

// A plan whose first piece lost its forms finds none of them: some line the
// scan reports, whose only piece whole is that one, is then turned down.
TEST(RawAnchors, APlanThatLostAPiecesFormsIsCaught) {
    auto filter = std::make_unique<BlockFilter>();
    std::vector<char> units(filter_block_max);
    std::mt19937 random(20261229);
    const Restore kept(match_kernels);
    for (const char* given : {"ファイル", "文字列", "東京都千代田区"}) {
        SCOPED_TRACE(given);
        const Pattern pattern = make_pattern(given);
        // All the lines in every build: fewer may hold no line that only
        // the first piece lets through.
        const Block b = block_of(random, characters(given), 2400);
        for (const Form& form : kernel_forms) {
            if (!can_run(form.form))
                continue;
            SCOPED_TRACE(form.name);
            RawPlan& plan = planned_in_form(*filter, form.form, pattern, b);
            ASSERT_GT(plan.count, 0);
            for (int f = 0; f < plan.forms; ++f)
                if (plan.piece_of[f] == 0) {
                    plan.form_bytes[f][0] = 0xC0;                           // never in UTF-8
                    std::memcpy(&plan.form_word[f], plan.form_bytes[f], 1); // its first byte
                }
            filter->raw.age = 0;
            std::vector<std::uint8_t> marks;
            EXPECT_GT(missed(*filter, b, pattern, units, &marks).first, 0);
        }
    }
}

// Once a form's windows are marked, the forms after it in its line are
// passed over: lines of many forms, where the first forms found lie in no
// stretch near the text (イ with no ル after it, ァ far from the rest) and
// a later one does, or none does, each one line after another so that a
// form passed over in one line would show in the next. Every line the scan
// reports gets through, the lines without a stretch near the text stay out
// (dots keep their cells apart from their neighbours'), and every form of
// the kernels marks the same.
TEST(RawAnchors, FormsAfterOneThatMarkedItsLineChangeNothingItNeeds) {
    auto filter = std::make_unique<BlockFilter>();
    std::vector<char> units(filter_block_max);
    const Restore kept(match_kernels);
    const Pattern pattern = make_pattern("ファイル");
    const char* const lines[] = {
        "イaイbいcｲ ァ本日ファイル語いるﾌｧｲﾙ",  // misses first, then a hit, then more
        "ァ本日本日本イ日イ語い本ｧ本日本",      // forms, none near the text
        "ふぁいるファイルﾌｧｲﾙファイルふぁいる", // a hit, then four more
        "イイイイイイイイイイイイイイイァイル", // fifteen misses, then ァイル
        "日本語",                               // no form at all
        "ﾌｧ日本ｲﾙ語ファ本本ル"};                // pieces apart: none near
    const std::string dots(1 << filter_mark_shift, '.');
    Block b;
    for (int round = 0; round < 200; ++round)
        for (const char* line : lines) {
            // A cell of marks or more of dots each side: no line shares a
            // cell with the windows of another.
            const std::string l = dots + line + dots + "\n";
            b.lines.emplace_back(static_cast<int>(b.bytes.size()),
                                 static_cast<int>(b.bytes.size() + l.size() - 1));
            b.bytes += l;
        }
    std::vector<std::uint8_t> reference;
    for (const Form& form : kernel_forms) {
        if (!can_run(form.form))
            continue;
        SCOPED_TRACE(form.name);
        RawPlan& plan = planned_in_form(*filter, form.form, pattern, b);
        ASSERT_EQ(plan.count, 2);
        filter->raw.age = 0;
        std::vector<std::uint8_t> marks;
        const auto [lost, reported] = missed(*filter, b, pattern, units, &marks);
        EXPECT_EQ(lost, 0);
        EXPECT_EQ(reported, 3 * 200);
        EXPECT_EQ(filter->raw.decided, 2);
        const int size = static_cast<int>(b.bytes.size());
        start_filter(*filter);
        for (size_t i = 0; i < b.lines.size(); ++i) {
            const auto [from, to] = b.lines[i];
            const bool through = filter_may_match(*filter, b.bytes.data(), size, from, to, pattern);
            EXPECT_EQ(through, i % 6 == 0 || i % 6 == 2 || i % 6 == 3) << i;
        }
        if (reference.empty())
            reference = marks;
        else
            EXPECT_EQ(marks, reference);
    }
}

// A form of the anchor is turned down by the bytes after it only where they
// start no form of the next character and no mark: in a plan whose piece
// イル is anchored on イ (る is the commoner in the sample, い seldom
// has る after it), the anchor's windows
// are marked where a mark stands between イ and ル, where ル is of another
// form, and where the block ends right after ル; not where no ル follows.
TEST(RawAnchors, TheBytesAfterAnAnchorTurnDownOnlyWhatCannotFit) {
    expect_marks({{"ファイ\u3099ル\n", true},
                  {"ファイ\u0301ル\n", true},
                  {"ファイﾙ\n", true},
                  {"ファイる語\n", true},
                  {"ファイル", true},
                  {"ファイ語ル\n", false},
                  {"ファイ\n", false},
                  {"ファイ", false}});
}

// The finders ask of the bytes after a form whether raw_hit could find
// anything there before they call it: false only where no form of the next
// character and no mark follows, and raw_hit then marks nothing. Each case
// is asked in the plan of the case above, at its form イ.
TEST(RawAnchors, TheFindersPassOverAFormOnlyWhereRawHitFindsNothing) {
    auto filter = std::make_unique<BlockFilter>();
    const Restore kept(match_kernels);
    const Pattern pattern = make_pattern("ファイル");
    const int form = planned_with_i(*filter, pattern);
    ASSERT_GE(form, 0);
    const RawPlan& plan = filter->raw.plan;
    const struct {
        const char* line;
        bool asked; // raw_may_hit
        bool marked;
    } cases[] = {
        {"ファイル\n", true, true},           // the text
        {"ファイる語\n", true, true},         // ル of another form
        {"ファイ\u3099ル\n", true, true},     // a mark of the kana's own run
        {"ファイ\u0301ル\n", true, true},     // a mark of two bytes
        {"ファイ\u3099語\n", true, false},    // a mark, then no ル: raw_hit reads on
        {"ファイれル\n", false, false},       // a kana of a run that holds marks
        {"ファイレ\n", false, false},         // the text but for its last byte
        {"ブァイレ\n", false, false},         // and for one of its first
        {"ァイル\n", true, true},             // just length - k of its characters
        {"してイル\n", true, false},          // fewer: the windows are not read
        {"ルてイル\n", true, false},          // as many, none near
        {"ファイéル\n", true, false},         // two bytes, not looked into
        {"ファイ語ル\n", false, false},       // a kanji, of a run without marks
        {"ファイaル\n", false, false},        // ASCII
        {"ファイ\nルル\n", false, false},     // the line's end
        {"ファイ\xE3\x82語\n", true, false},  // no UTF-8, but of a run with marks
        {"ファイ\xE4\xB8語\n", false, false}, // no UTF-8, of a run without marks
        {"ファイ\n", true, false},            // too few bytes after it to look at
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shown(c.line));
        const std::string line = c.line;
        const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
        const int size = static_cast<int>(line.size());
        const int q = static_cast<int>(line.find("イ"));
        EXPECT_EQ(filter_detail::raw_may_hit(plan, bytes, size, q, form, pattern), c.asked);
        EXPECT_EQ(raw_hit_marks(*filter, line, form, pattern), c.marked);
    }
}

// raw_hit reads the characters around a piece found as the scan reads a
// line: a mark with the character before it, no further than the line's
// start, a stop at bytes that are no UTF-8; and marks the windows only
// where those characters hold a stretch near the text. Each line is looked
// at from its first イ, in the plan of the cases above: the line holds no
// ファイル, so the characters are read.
TEST(RawAnchors, ThePiecesNeighboursAreReadAsTheScanReadsThem) {
    expect_marks({
        {"フてイル\n", true},         // a kana of the text two before the piece
        {"フてイル", true},           // and the block's end right after it
        {"\nフてイル\n", true},       // after a line's end
        {"ﾌァイル\n", true},          // half width, the text's bytes not there
        {"フéイル\n", true},          // two bytes before
        {"フaイル\n", true},          // ASCII before
        {"フ\u3099ァイル\n", true},   // a mark before, read with フ
        {"フ\u0301ァイル\n", true},   // a mark of two bytes
        {"フ\xE3\x82ァイル\n", true}, // no UTF-8 before: the reading stops there
        {"ｧてイル\n", false},         // as many of the classes, none near
        {"フててイル\n", false},      // three before: too far
        {"ててイルフ\n", false},      // after it, too far from the rest
        {"\nてイル\n", false},        // too few before the line's start
        {"語てイルァ\n", false},      // too few, a kanji among them
        {"aてイル\n", false},         // too few, ASCII among them
    });
}

// The plan counts the forms of each character of the text in its sample
// as a look at every form at every byte counts them: on blocks of lines of
// those forms, broken bytes and marks, cut at every length near their end,
// so that forms end right at the sample's end and fewer bytes than a word
// follow them.
TEST(RawAnchors, ThePlanCountsTheFormsOfItsSampleAsEveryByteLookedAtDoes) {
    std::mt19937 random(20261230);
    for (const char* given : texts) {
        SCOPED_TRACE(given);
        const Pattern pattern = make_pattern(given);
        const Block b = block_of(random, characters(given), rounds(400));
        const auto* bytes = reinterpret_cast<const unsigned char*>(b.bytes.data());
        const int whole = static_cast<int>(b.bytes.size());
        for (int size = std::max(0, whole - 16); size <= whole; ++size) {
            long hits[raw_text_max];
            int kept[raw_text_max][filter_detail::raw_kept_max];
            filter_detail::count_raw_forms(pattern, bytes, size, hits, kept);
            for (int i = 0; i < pattern.length; ++i) {
                const RawForms& forms = pattern.raw_forms[i];
                long expected = forms.count == 0 ? -1 : 0;
                std::vector<int> places;
                for (int q = 0; q < size && forms.count > 0; ++q)
                    for (int f = 0; f < forms.count; ++f)
                        if (q + forms.length[f] <= size &&
                            std::equal(forms.bytes[f], forms.bytes[f] + forms.length[f],
                                       bytes + q)) {
                            places.push_back(q);
                            break;
                        }
                if (forms.count > 0)
                    expected = static_cast<long>(places.size());
                ASSERT_EQ(hits[i], expected) << "character " << i << ", " << size << " bytes";
                places.resize(
                    std::min(places.size(), static_cast<size_t>(filter_detail::raw_kept_max)));
                EXPECT_EQ(std::vector<int>(kept[i], kept[i] + places.size()), places);
            }
        }
    }
}
