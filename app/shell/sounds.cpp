// The app's sound effects, loaded once at start-up.
#include "shell/sounds.h"

namespace quiz {

// The constructor walks the table once and stores each loaded id in loaded_ under its key; play
// and get then only look the key up there, without loading again.
const std::vector<std::pair<std::string, std::string>>& Sounds::table() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<std::pair<std::string, std::string>> kTable = {
        {"faces_shown", "sounds/apparition_4_videos.wav"},
        {"face_selected", "sounds/video_choisie.wav"},
        {"bet_selected", "sounds/gain_selectionne.wav"},
        {"question_shown", "sounds/apparition_enonce.wav"},
        {"answers_shown", "sounds/apparition_des_lettres_abcd.wav"},
        {"answer_selected", "sounds/reponse_choisie.wav"},
        {"bet_won", "sounds/gain_gagne.wav"},
        {"bet_lost", "sounds/gain_perdu.wav"},
        {"fin_de_manche", "sounds/jingle_findemanche.wav"},
        {"generique", "sounds/generique_fin.wav"},
    };
    return kTable;
}

Sounds::Sounds(engine::Audio& audio) : audio_(audio) {
    for (const auto& [key, file] : table()) loaded_[key] = audio_.loadSound(file);
}

void Sounds::play(const std::string& key) {
    auto it = loaded_.find(key);
    if (it == loaded_.end()) return;
    audio_.play(it->second);
}

engine::SoundId Sounds::get(const std::string& key) const {
    // A lookup with find adds no entry for an unknown key, which the [] operator would do.
    auto it = loaded_.find(key);
    return it == loaded_.end() ? 0 : it->second;
}

}  // namespace quiz
