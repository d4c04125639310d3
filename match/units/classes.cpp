/*
 * ORs the table's mask for each byte into one set, so order and repeats vanish; the assertions pin
 * table entries at compile time.
 */
#include "match/units/classes.h"

#include "match/units/classes_table.h"

static_assert(char_class_table['e'] == char_class_table[0x82],
              "accents share their letter's class");
static_assert(char_class_table['z'] == 0 && char_class_table['J'] == 0, "J K W Z have no class");
static_assert(char_class_table['9'] == ClassMask{1} << 31, "the digits take the high bits");

ClassMask signature(const char* text) {
    ClassMask mask = 0;
    for (; *text != '\0'; ++text)
        mask |= char_class_table[to_uchar(*text)];
    return mask;
}

ClassMask signature(const char* begin, const char* end) {
    ClassMask mask = 0;
    // A zero byte does not stop this loop and adds no bit.
    for (; begin < end; ++begin)
        mask |= char_class_table[to_uchar(*begin)];
    return mask;
}
