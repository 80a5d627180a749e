// The job log, $XDG_STATE_HOME/printstand/jobs.log: one line for every
// command sent, whether it reached the printer or not, with the bytes in hex
// and the reason of a failure. Lines are tab-separated: time, port, target,
// label, bytes, result ("sent" or "error N: reason"). The output of a pipe
// target follows its job's line, each line of it as a tab, "output: " and
// the text. A log that cannot be written is skipped; printing goes on.
#pragma once

#include <string>

// The reason a printer target gives for the error it raises next (a CUPS
// message); without one the log gives the errno's text.
void SetJobFailureReason(const std::string& reason);
// What a pipe target's command printed while it ran the current job.
void AttachJobOutput(const std::string& output);
// Bytes as hexadecimal pairs separated by blanks ("1B 45 0D 0A").
std::string HexBytes(const std::string& bytes);
// The text of one field: control bytes, backslash and DEL as \xNN, code page
// 437 bytes from 0x80 as UTF-8.
std::string LogFieldText(const std::string& text);
// The same for the system's text (a target, a reason, a command's output),
// UTF-8: characters pass unchanged, and every byte of something that is no
// UTF-8 character, or is a C1 control, becomes \xNN.
std::string LogUtf8Text(const std::string& text);
