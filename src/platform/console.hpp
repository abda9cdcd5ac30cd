// The program's text on a console. The program speaks UTF-8 throughout; a
// Windows console shows text in its own code page, where Chinese answers
// and emoji would turn into question marks. UseUtf8Console makes the
// standard streams (std::cin, std::cout, std::cerr) read and write the
// console in UTF-16 where they are connected to one, without changing the
// console's code page (which would outlive the program in the user's
// window); pipes and files keep getting (and giving) the bytes unchanged,
// with no line-end translation and no end at a Ctrl-Z byte. Where
// terminals speak UTF-8 already (POSIX) it does nothing.
//
// Call once at the start of the command line, before other threads write.
#pragma once

namespace quorrin::platform {

void UseUtf8Console();

}  // namespace quorrin::platform
