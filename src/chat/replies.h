// The dog's replies: a fixed list of short Swedish remarks, one picked at
// random after every turn of the caller and typed with the human-like typing.
#pragma once

#include <string_view>

#include "platform/counted_string.h"

// Reply outcomes are numbered 1..63: 30 is the silent one, 63 is built from
// the caller's name, the others are in Phrases.
constexpr int kReplyCount = 63;
constexpr int kSilentReply = 30;
constexpr int kNameReply = 63;

// Indexed by reply number; entries 0 and 30 are empty and never typed.
// Constant bytes in code page 437, made into a CountedString where they are
// typed: a table of 63 CountedStrings would be 16 KiB built at every start.
extern const std::string_view Phrases[kNameReply];

// The caller's name, filled from the drop file at start.
extern CountedString UserName;

// "Men hörru, " + UserName + ", hur står det till egentligen?", cut to 255.
CountedString NameReply();

// Picks one of the 63 outcomes and types it in bright blue, then ends the line.
void SayReply();

// Back to the program-start state.
void RepliesReset();
