// The multiplex words shared by start-up, the pop-up cycle and the services:
// a starting copy asks with the query words, a resident copy answers with the
// answer words. 0xD2 is the program's multiplex number, 0 the installation
// check.
#pragma once

#include <cstdint>

constexpr uint16_t MultiplexQueryAX = 0xD200;
constexpr uint16_t MultiplexQueryDX = 0x5150;
constexpr uint16_t MultiplexAnswerAX = 0xD2FF;
constexpr uint16_t MultiplexAnswerDX = 0x5051;
