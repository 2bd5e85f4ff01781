// The dog's answers as the tests expect them.
#pragma once

#include <map>
#include <string>

#include "support/cp437_text.h"

namespace answers {

// The dog's replies as they read, written out here in UTF-8 on their own, so
// that tests check the door's table against them and never read it.
struct PhraseText {
  int number;
  const char* text;
};
inline const PhraseText kPhraseTexts[] = {
    {1, "Hej igen!"},
    {2, "Vad antyder du?"},
    {3, "Hehehe..."},
    {4, "Tycker du om Milkinis? hehe "},
    {5, "Jag är en cool dog! Den grymmaste doggen!"},
    {6, "Go Vuffel, Go Vuffel, Go Vuffel!!! :) "},
    {7, "Är du också en cool dog?"},
    {8, "Jag är gLUMPi's maskot!"},
    {9, "Hur brukar det gå till?"},
    {10, "Jag håller med."},
    {11, "Jojo, det brukar låta så."},
    {12, "Det skiter jag fullständigt i."},
    {13, "Berätta lite mer."},
    {14, "Vem är du?"},
    {15, "Vet du vem jag är?"},
    {16, "Nope, inte alls."},
    {17, "Vill du köpa Milkinis av mig? hehe.. "},
    {18, "Du är allt bra lustig ibland! :) "},
    {19, "Voff, voff, voff!"},
    {20, "Woff!"},
    {21, "Jag sitter här och mumsar i mig milkinis. Mums! "},
    {22, "Vet du vad?"},
    {23, "Heheee... gLUMPi! ruLEZ! hehe... "},
    {24, "a-doggi-dog!"},
    {25, "Jag tycker om dig.....oxå!"},
    {26, "Jag är kär i dig! .. tror jag. :)"},
    {27, "jajajajajajajajajajajajaa..."},
    {28, "vavvavavavavavaavavavavavaaaavaaa....."},
    {29, "Kalle Trumf suuuuuuuuuger! Stooort!"},
    {31, "Du har väl inte ätit upp alla mina Milkinis, va? hehe.."},
    {32, "Hehe.. Brukar du snatta Milkinis?"},
    {33, "Jasssåååå.. på det viset!"},
    {34, "HEHEHEHEHEH WAREZ HEHEHEHEHEHE"},
    {35, "YeáH! sURE m0TTHAFUKKHa! gO tESSa, g0 TeSSa!... Tessa Moor RuleZ! :)"},
    {36, "Milkinis... gott som faeeeeeen! :)"},
    {37, "Milkinis - Marabou's nya barnchoklad!"},
    {38, "Jag vet vad du menar.."},
    {39, "Jajpp.. eller kanske inte.."},
    {40, "typ.."},
    {41, "Inte som att snatta en Milkinis precis.. hehe.."},
    {42, "Skaka ett paket gLUMPi! och hunden kommer genast rusande!"},
    {43, "Det är skillnad på choklad och choklad."},
    {44, "Milkinis gör livet värt att leva."},
    {45, "Det här får jag betalt för att säga. Av Marabou.. :)"},
    {46, "There is no easy way out."},
    {47, "kEWL!"},
    {48, "I LOVE YOU!!!!!"},
    {49, "Jag vill ha Milkinis i julklapp..."},
    {50, "jag är typ kär i Milkinis.. och gLUMPi!..."},
    {51, "Milkinis + gLUMPi-ringar = fest.. hehe.. feeeeeeest!"},
    {52, "D som i Vuffel."},
    {53, "Hehe.. Allting är på DATA numera.. :)"},
    {54, "DGVDI - Det Globala Världsomspännande Datanätverket Internet.. usch."},
    {55, "..tam tam.. eurodisco.. tam tam.. eurodisco.. uschhh!.."},
    {56, "Hellre en smält Milkinis än en avslagen Cola!"},
    {57, "eUR0diSKko!.. hehe. kEWL!...nOT!"},
    {58, "har du tittat på tOMTEpOSTEN!??"},
    {59, "Dr. Pimpel?? hhaah. ja, han är rolig.."},
    {60, "Merry Christmas !.. eller något.. eller nått.. eller not. ahha! :)"},
    {61, "I Betlehem för länge, länge sen.. :)"},
    {62, "Är jag din favorit-Vuffel? hehe.. :)"},
};

// Reply number -> its code-page-437 bytes; 30 and 63 are not in the list.
inline std::map<int, std::string> ExpectedPhrases() {
  std::map<int, std::string> phrases;
  for (const PhraseText& p : kPhraseTexts) phrases[p.number] = cp437_text::FromUtf8(p.text);
  return phrases;
}

// The answer that names the caller, in code page 437; `name` is already in
// code page 437.
inline std::string NameAnswer(const std::string& name) {
  std::string text = cp437_text::FromUtf8("Men hörru, ");
  text += name;
  text += cp437_text::FromUtf8(", hur står det till egentligen?");
  return text;
}

}  // namespace answers
