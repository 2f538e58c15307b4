// Reading the seeded content and choosing the episode's questions.
#include "content.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

namespace demo {
namespace {

using nlohmann::json;

// Turns the content folder into a checked list of askers and questions, then draws an episode from
// it. loadContent parses the two JSON arrays through readJson, refuses the first bad entry and
// hands over its result only when both files passed, so planQuestions can rely on filled fields
// and four answers per question. planQuestions draws from the caller's generator, so the order of
// its draws is part of what a seed means. Errors travel as strings, with "" for success. speakable
// stands apart: it cleans text just before it is spoken, while the plan keeps the original
// typography.
std::string readJson(const std::string& path, json& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot open " + path;
    try {
        out = json::parse(in);
    } catch (const json::exception& e) {
        return path + " is not valid JSON: " + e.what();
    }
    if (!out.is_array()) return path + " does not hold an array";
    return "";
}

// The type is tested before get_ref, which throws on a value that is not a string. A missing key,
// another type and an empty string all give false and leave out as it was.
bool textField(const json& item, const char* key, std::string& out) {
    auto it = item.find(key);
    if (it == item.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return false;
    out = it->get<std::string>();
    return true;
}

// Number of characters (code points) of a UTF-8 text.
std::size_t lengthOf(const std::string& text) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so counting the others counts characters:
    // "é" is two bytes but adds 1.
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Questions whose four answers can each be read aloud in about a second, and whose texts hold
// nothing the speech synthesiser would spell out oddly (subscripts, the minus sign).
bool readable(const Content::Question& q) {
    auto plain = [](const std::string& t) {
        return t.find("\xE2\x82") == std::string::npos &&    // U+2080.. subscript digits
               t.find("\xE2\x88\x92") == std::string::npos;  // U+2212 minus
    };
    // Lengths are in characters, so accented letters do not count double against the limits of 110
    // and 16.
    if (!plain(q.text) || lengthOf(q.text) > 110) return false;
    for (const std::string& a : q.answers)
        if (!plain(a) || lengthOf(a) > 16) return false;
    return true;
}

}  // namespace

std::string Asker::prenom() const {
    // A name without a space is returned whole. Only the first space counts, so a compound first
    // name written with a space is cut to its first part.
    const std::size_t space = name.find(' ');
    return space == std::string::npos ? name : name.substr(0, space);
}

std::string loadContent(const std::string& dir, Content& out) {
    // Everything is gathered in a local value, so a failure halfway leaves the caller's out
    // untouched.
    Content c;
    c.dir = dir;
    json askers, questions;
    if (std::string e = readJson(dir + "/askers.json", askers); !e.empty()) return e;
    if (std::string e = readJson(dir + "/questions.json", questions); !e.empty()) return e;
    for (std::size_t i = 0; i < askers.size(); ++i) {
        Asker a;
        const json& item = askers[i];
        if (!item.is_object() || !textField(item, "name", a.name) ||
            !textField(item, "job", a.job) || !textField(item, "theme", a.theme) ||
            !textField(item, "photo", a.photo))
            return dir + "/askers.json: entry " + std::to_string(i + 1) +
                   " lacks a name, job, theme or photo";
        // The photo name is later joined to folder paths and written into the script, so a name
        // with a slash, a space or an accent is refused here.
        if (!isUrlSafeFileName(a.photo))
            return dir + "/askers.json: the photo name \"" + a.photo +
                   "\" is not a plain file name (letters, digits, -_.~)";
        c.askers.push_back(std::move(a));
    }
    for (std::size_t i = 0; i < questions.size(); ++i) {
        const json& item = questions[i];
        Content::Question q;
        // find is called only on an object; for another type the end iterator stands for "no
        // answers", and the is_object test below then rejects the entry.
        const auto answers = item.is_object() ? item.find("answers") : item.end();
        bool ok = item.is_object() && textField(item, "question", q.text) &&
                  textField(item, "theme", q.theme) && answers != item.end() &&
                  answers->is_array() && answers->size() == 4;
        // ok is part of the loop condition, so the answers iterator is never followed when an
        // earlier check failed, and the loop stops at the first bad answer.
        for (std::size_t k = 0; ok && k < 4; ++k) {
            ok = (*answers)[k].is_string() && !(*answers)[k].get_ref<const std::string&>().empty();
            if (ok) q.answers[k] = (*answers)[k].get<std::string>();
        }
        if (!ok)
            return dir + "/questions.json: entry " + std::to_string(i + 1) +
                   " lacks a question, a theme or four answers";
        c.questions.push_back(std::move(q));
    }
    out = std::move(c);
    return "";
}

std::string planQuestions(const Content& content, int count, std::mt19937_64& rng,
                          std::vector<PlannedQuestion>& out) {
    // The lower bound is tested first, so the cast to an unsigned type never sees a negative
    // count.
    if (count < 1 || static_cast<std::size_t>(count) > content.askers.size())
        return "the content has " + std::to_string(content.askers.size()) + " askers for " +
               std::to_string(count) + " questions";
    // Shuffling indices and taking the first count of them gives distinct askers without changing
    // content.
    std::vector<std::size_t> order(content.askers.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    out.clear();
    for (int n = 0; n < count; ++n) {
        const Asker& asker = content.askers[order[static_cast<std::size_t>(n)]];
        // The theme decides first and readability second: questions that are long or awkward to
        // speak are used only when the theme has no readable one.
        std::vector<const Content::Question*> fitting, any;
        for (const Content::Question& q : content.questions) {
            if (q.theme != asker.theme) continue;
            any.push_back(&q);
            if (readable(q)) fitting.push_back(&q);
        }
        const std::vector<const Content::Question*>& pool = fitting.empty() ? any : fitting;
        if (pool.empty())
            return "no question has the theme \"" + asker.theme + "\" of " + asker.name;
        const Content::Question& q =
            *pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng)];
        PlannedQuestion p;
        p.number = n + 1;
        p.asker = asker;
        p.text = q.text;
        // The place of the right answer is drawn on its own, and the wrong ones are shuffled to
        // fill the rest.
        p.goodIndex = std::uniform_int_distribution<int>(0, 3)(rng);
        std::array<std::string, 3> wrong{q.answers[1], q.answers[2], q.answers[3]};
        std::shuffle(wrong.begin(), wrong.end(), rng);
        // w moves on only when a wrong answer is placed. With goodIndex 2, the places take
        // wrong[0], wrong[1], the right answer and wrong[2].
        for (int k = 0, w = 0; k < 4; ++k)
            p.answers[static_cast<std::size_t>(k)] =
                k == p.goodIndex ? q.answers[0] : wrong[static_cast<std::size_t>(w++)];
        out.push_back(std::move(p));
    }
    return "";
}

bool isUrlSafeFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.' || c == '~';
    });
}

std::string speakable(const std::string& text) {
    static const std::pair<const char*, const char*> kPlain[] = {
        {"\xE2\x80\x99", "'"},  // ’
        {"\xC2\xAB", ""},       // «
        {"\xC2\xBB", ""},       // »
        {"\xC2\xA0", " "},      // no-break space
        {"\xE2\x80\xAF", " "},  // narrow no-break space
    };
    std::string s = text;
    for (const auto& [from, to] : kPlain) {
        const std::string f = from;
        // The search resumes after the replacement. When that is empty, it resumes at the same
        // position, so two guillemets in a row are both removed.
        for (std::size_t at = s.find(f); at != std::string::npos; at = s.find(f, at)) {
            s.replace(at, f.size(), to);
            at += std::char_traits<char>::length(to);
        }
    }
    return s;
}

}  // namespace demo
