// The settings table: each choice's default is one of its values, and values from outside are
// made ones the choice has.
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Walks the table once, so each entry is checked without being named here. The ids must run 0, 1,
// 2 and so on in table order and stop at kSettingCount.
TEST(Settings, EveryChoiceIsWellFormed) {
    std::set<std::string> keys;
    int index = 0;
    for (const SettingInfo& info : settings_table()) {
        EXPECT_EQ(static_cast<int>(info.id), index++) << info.key;
        EXPECT_TRUE(keys.insert(info.key).second) << "key twice: " << info.key;
        EXPECT_EQ(setting_normalise(info.id, info.default_value), info.default_value) << info.key;
        // Words need only differ within one choice, so the set is made afresh for each. The inner
        // loop goes from index to value and back, then from value to word and back, and both must
        // return to the start.
        std::set<std::string> words;
        for (int i = 0; i < setting_choice_count(info.id); ++i) {
            const int value = setting_value_at(info.id, i);
            EXPECT_EQ(setting_index_of(info.id, value), i) << info.key;
            const std::string word = setting_word(info.id, value);
            EXPECT_TRUE(words.insert(word).second) << info.key << " " << word;
            int back = 0;
            EXPECT_TRUE(setting_from_word(info.id, word, back)) << info.key << " " << word;
            EXPECT_EQ(back, value) << info.key;
        }
    }
    EXPECT_EQ(index, kSettingCount);
}

TEST(Settings, ValuesFromOutsideAreNormalised) {
    const struct {
        SettingId id;
        int given;
        int kept;
    } cases[] = {
        {SettingId::Rate, 44100, 44100},
        {SettingId::Rate, 96000, 48000},
        {SettingId::Rate, -1, 48000},
        {SettingId::Interpolation, 3, 8},
        {SettingId::Interpolation, 2, 2},
        {SettingId::Scale, 7, 2},
        {SettingId::Scale, -1, 2},
        {SettingId::Display, 2, 0},
        {SettingId::Sound, 5, 1},
        {SettingId::Channels, 0, 2},
        {SettingId::VisualOffset, 1000, 100},
        {SettingId::VisualOffset, -1000, -100},
        {SettingId::VisualOffset, 7, 5},
        {SettingId::VisualOffset, 8, 10},
        {SettingId::VisualOffset, -7, -5},
        {SettingId::VisualOffset, -8, -10},
        {SettingId::VisualOffset, INT32_MIN, -100},
    };
    // A listed choice falls back to a fixed value, not the nearest: interpolation 3 becomes 8
    // although 2 is closer. The visual offset is held within 100 either way and rounded to fives:
    // 7 gives 5, 8 gives 10.
    for (const auto& c : cases) {
        EXPECT_EQ(setting_normalise(c.id, c.given), c.kept)
            << setting_info(c.id).key << " " << c.given;
    }
    // One call has to repair several entries: 52 is nearer to 50 than to 55.
    Settings s = settings_defaults();
    s.set(SettingId::Rate, 12345);
    s.set(SettingId::VisualOffset, 52);
    settings_normalise(s);
    EXPECT_EQ(s.get(SettingId::Rate), 48000);
    EXPECT_EQ(s.get(SettingId::VisualOffset), 50);
}

}  // namespace
