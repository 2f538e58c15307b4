// Every module the App owns, for the code that reaches all of them through it: the screens
// (through shell/screen.h), start-up, the runners and the tests. A module's own code includes
// only the headers of the modules it uses; shell/app.h declares them without their headers.
#pragma once
#include "backend/api.h"
#include "backend/user.h"
#include "duel/multiplayer.h"
#include "game/game.h"
#include "playalong/sync_manager.h"
#include "shell/actionbar.h"
#include "shell/app.h"
#include "shell/blocks.h"
#include "shell/native_plugin.h"
#include "shell/sounds.h"
#include "shell/utils.h"
