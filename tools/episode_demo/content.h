// What the demo episode asks: askers and questions drawn from the server's seeded content
// (askers.json, questions.json, photos/), deterministic for a seed.
#pragma once
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace demo {

/// One person who asks a question, as in askers.json.
struct Asker {
    std::string name;   // "Prénom Nom"
    std::string job;    // shown beside the photo
    std::string theme;  // the theme of the questions this person asks
    std::string photo;  // file name in the content's photos/
    /// The first name: name up to its first space.
    std::string prenom() const;
};

/// One question of the episode with its answers in the order shown (A, B, C, D).
struct PlannedQuestion {
    int number = 0;  // section number from 1
    Asker asker;
    std::string text;
    std::array<std::string, 4> answers;
    int goodIndex = 0;  // 0..3
};

/// The content folder's askers and questions, checked.
struct Content {
    std::string dir;
    std::vector<Asker> askers;
    struct Question {
        std::string text;
        std::array<std::string, 4> answers;  // the first is the right one
        std::string theme;
    };
    std::vector<Question> questions;
};

/// Reads DIR/askers.json and DIR/questions.json; "" or an error naming the file and the fault.
std::string loadContent(const std::string& dir, Content& out);

/// Picks count questions (count <= number of askers), each asked by a different asker and on
/// that asker's theme, preferring short answers that can be read within a second; shuffles
/// each question's answers. "" or an error (too few askers, a theme without a usable question).
std::string planQuestions(const Content& content, int count, std::mt19937_64& rng,
                          std::vector<PlannedQuestion>& out);

/// True when every character of name is kept as it is by URL encoding (letters, digits and
/// "-_.~"), so the script's photo name is also the downloaded file's name.
bool isUrlSafeFileName(const std::string& name);

/// The text as the speech synthesiser should read it: typographic apostrophes, guillemets and
/// no-break spaces made plain.
std::string speakable(const std::string& text);

}  // namespace demo
