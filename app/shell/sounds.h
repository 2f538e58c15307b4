// The ten sound effects of the app, loaded into memory at start-up and played by key.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/audio.h"

namespace quiz {

class Sounds {
  public:
    explicit Sounds(engine::Audio& audio);
    /// Key and file of every sound, in table order.
    static const std::vector<std::pair<std::string, std::string>>& table();
    /// Plays a sound by key ("bet_won"); an unknown key is logged and ignored.
    void play(const std::string& key);
    /// The loaded sound of a key (0 when unknown or not loaded).
    engine::SoundId get(const std::string& key) const;

  private:
    engine::Audio& audio_;
    std::map<std::string, engine::SoundId> loaded_;
};

}  // namespace quiz
