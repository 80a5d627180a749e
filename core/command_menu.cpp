// The command menu: the list comes back after every command sent, with the
// highlight on that command.
#include "core/command_menu.h"

#include "core/command_picker.h"
#include "core/command_table.h"
#include "core/commands.h"
#include "core/escape_sender.h"

int16_t selectedCommand = 0;

int16_t pickerTop = 0;
int16_t pickerLeft = 0;
int16_t pickerHeight = 0;
int16_t pickerWidth = 0;
int16_t pickerTextAttr = 0;
int16_t pickerFrameAttr = 0;

void RunCommandMenu() {
    LoadCommandTable();
    selectedCommand = 1;
    for (;;) {
        PickCommand(pickerTop, pickerLeft, pickerHeight, pickerWidth, pickerTextAttr,
                    pickerFrameAttr, commandLabels, commandCount, selectedCommand);
        if (selectedCommand == 0 || selectedCommand >= commandCount - 1) return;
        SendCommandCode(selectedCommand);
    }
}
