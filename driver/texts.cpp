// The show's words: the console banner and end text, the credits and the greetings.
// Glyphs exist for codes 33..121 only: no space and no "z" on the show's screens; code 5 breaks
// a line.
#include "driver/driver.h"

namespace texts {

const char* const kBanner[5] = {
    "-- Sarvel --",
    "A demo by Quillframe for Kettlebright 1997",
    "It took the 2nd place in the PC demo competition",
    "This is the version showed at the party, we only packed the data!",
    "Initializing MIDAS Digital Audio System...",
};

const char* const kEndText[9] = {
    "- Sarvel -\n Quillframe 1997\n",
    "2nd place in the PC demo competition at Kettlebright 1997\n\n",
    "Coding   : Brask, Tenno and Mirel\n",
    "Graphics : Ostrid and Palewick\n",
    "Music    : Hollin\n",
    "Design   : Vey\n",
    "Thanks to Orrin of Velvetmoth for help and debugging!\n",
    "\nThank you for watching this demo...see ya! \n",
    "\nhttp://quillframe.example/\n",
};

// A name placed right of x fits when x + 26 * length stays within 320.
const Placed kCredits[6] = {
    {0, 52, "Brask"},     {160, 130, "Tenno"}, {0, 52, "Mirel"},
    {138, 130, "Ostrid"}, {0, 52, "Palewick"}, {160, 130, "Hollin"},
};

// clang-format off
const Placed kGreetings[23] = {
    {0, 52, "Velvetmoth"},
    {138, 130, "Kiln"},
    {0, 52, "Amber\x05Static"},
    {142, 130, "Nullox"},
    {74, 130, "Dunewire"},
    {0, 53, "Pixelharrow"},
    {138, 130, "Tarsk"},
    {0, 53, "Glimmerfen"},
    {0, 53, "Iron\x05Lagoon"},
    {0, 53, "Saltbrine"},
    {160, 130, "Orbek"},
    {0, 53, "Cobalt\x05Orchard"},
    {160, 130, "Wyrd"},
    {0, 53, "Mossy\x05" "Circuit"},
    {240, 130, "Ulv"},
    {0, 53, "Quasarmint"},
    {230, 130, "Eko"},
    {0, 53, "Hexaflume"},
    {160, 130, "Brume"},
    {0, 53, "Lanternfish"},
    {0, 53, "Tidemark"},
    {0, 53, "Cinderloom"},
    {80, 130, "Nightkeel"},
};
// clang-format on

const Placed kGreetings21b = {160, 130, "Fjell"};

const char* const kEventShortName = "KB97";

}  // namespace texts
