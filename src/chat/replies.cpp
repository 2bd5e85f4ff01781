#include "chat/replies.h"

#include "chat/typing.h"
#include "door/output.h"
#include "platform/console.h"

CountedString UserName;

constexpr std::string_view Phrases[kNameReply] = {
    /*  0 */ "",
    /*  1 */ "Hej igen!",
    /*  2 */ "Vad antyder du?",
    /*  3 */ "Hehehe...",
    /*  4 */ "Tycker du om Milkinis? hehe ",
    /*  5 */ "Jag \x84r en cool dog! Den grymmaste doggen!",
    /*  6 */ "Go Vuffel, Go Vuffel, Go Vuffel!!! :) ",
    /*  7 */ "\x8Er du ocks\x86 en cool dog?",
    /*  8 */ "Jag \x84r gLUMPi's maskot!",
    /*  9 */ "Hur brukar det g\x86 till?",
    /* 10 */ "Jag h\x86ller med.",
    /* 11 */ "Jojo, det brukar l\x86ta s\x86.",
    /* 12 */ "Det skiter jag fullst\x84ndigt i.",
    /* 13 */ "Ber\x84tta lite mer.",
    /* 14 */ "Vem \x84r du?",
    /* 15 */ "Vet du vem jag \x84r?",
    /* 16 */ "Nope, inte alls.",
    /* 17 */ "Vill du k\x94pa Milkinis av mig? hehe.. ",
    /* 18 */ "Du \x84r allt bra lustig ibland! :) ",
    /* 19 */ "Voff, voff, voff!",
    /* 20 */ "Woff!",
    /* 21 */ "Jag sitter h\x84r och mumsar i mig milkinis. Mums! ",
    /* 22 */ "Vet du vad?",
    /* 23 */ "Heheee... gLUMPi! ruLEZ! hehe... ",
    /* 24 */ "a-doggi-dog!",
    /* 25 */ "Jag tycker om dig.....ox\x86!",
    /* 26 */ "Jag \x84r k\x84r i dig! .. tror jag. :)",
    /* 27 */ "jajajajajajajajajajajajaa...",
    /* 28 */ "vavvavavavavavaavavavavavaaaavaaa.....",
    /* 29 */ "Kalle Trumf suuuuuuuuuger! Stooort!",
    /* 30 */ "",
    /* 31 */ "Du har v\x84l inte \x84tit upp alla mina Milkinis, va? hehe..",
    /* 32 */ "Hehe.. Brukar du snatta Milkinis?",
    /* 33 */ "Jasss\x86\x86\x86\x86.. p\x86 det viset!",
    /* 34 */ "HEHEHEHEHEH WAREZ HEHEHEHEHEHE",
    /* 35 */ "Ye\xA0H! sURE m0TTHAFUKKHa! gO tESSa, g0 TeSSa!... Tessa Moor RuleZ! :)",
    /* 36 */ "Milkinis... gott som faeeeeeen! :)",
    /* 37 */ "Milkinis - Marabou's nya barnchoklad!",
    /* 38 */ "Jag vet vad du menar..",
    /* 39 */ "Jajpp.. eller kanske inte..",
    /* 40 */ "typ..",
    /* 41 */ "Inte som att snatta en Milkinis precis.. hehe..",
    /* 42 */ "Skaka ett paket gLUMPi! och hunden kommer genast rusande!",
    /* 43 */ "Det \x84r skillnad p\x86 choklad och choklad.",
    /* 44 */ "Milkinis g\x94r livet v\x84rt att leva.",
    /* 45 */ "Det h\x84r f\x86r jag betalt f\x94r att s\x84ga. Av Marabou.. :)",
    /* 46 */ "There is no easy way out.",
    /* 47 */ "kEWL!",
    /* 48 */ "I LOVE YOU!!!!!",
    /* 49 */ "Jag vill ha Milkinis i julklapp...",
    /* 50 */ "jag \x84r typ k\x84r i Milkinis.. och gLUMPi!...",
    /* 51 */ "Milkinis + gLUMPi-ringar = fest.. hehe.. feeeeeeest!",
    /* 52 */ "D som i Vuffel.",
    /* 53 */ "Hehe.. Allting \x84r p\x86 DATA numera.. :)",
    /* 54 */ "DGVDI - Det Globala V\x84rldsomsp\x84nnande Datan\x84tverket Internet.. usch.",
    /* 55 */ "..tam tam.. eurodisco.. tam tam.. eurodisco.. uschhh!..",
    /* 56 */ "Hellre en sm\x84lt Milkinis \x84n en avslagen Cola!",
    /* 57 */ "eUR0diSKko!.. hehe. kEWL!...nOT!",
    /* 58 */ "har du tittat p\x86 tOMTEpOSTEN!??",
    /* 59 */ "Dr. Pimpel?? hhaah. ja, han \x84r rolig..",
    /* 60 */ "Merry Christmas !.. eller n\x86got.. eller n\x86tt.. eller not. ahha! :)",
    /* 61 */ "I Betlehem f\x94r l\x84nge, l\x84nge sen.. :)",
    /* 62 */ "\x8Er jag din favorit-Vuffel? hehe.. :)",
};

CountedString NameReply() {
  CountedString reply = "Men h\x94rru, ";
  reply.Append(UserName);
  reply.Append(", hur st\x86r det till egentligen?");
  return reply;
}

void SayReply() {
  SetColour(9);
  // Below row 23 the reply would scroll the screen; start it at the top.
  if (ConsoleWhereY() > 23) DoorClearScreen();
  const int n = RandomBelow(kReplyCount) + 1;
  if (n == kNameReply) {
    TypeText(NameReply());
  } else if (n != kSilentReply) {
    TypeText(Phrases[n]);
  }
  SendLine("");
}

void RepliesReset() {
  UserName.Clear();
}
