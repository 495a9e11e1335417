// The program: start-up, the frame loop with its fixed tic, shutdown.
#pragma once

struct RaceEvents;

int app_main(int argc, char **argv);
// The game's side of the race (race/race.h): loads each bike's models and
// skins, places the cameras and prepares the first frame after a reset, and
// feeds the HUD's suspension graph. Start-up installs it.
const RaceEvents *game_race_events();
