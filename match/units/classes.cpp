#include "match/units/classes.h"

#include "match/units/classes_table.h"

static_assert(char_class_table['e'] == char_class_table[0x82],
              "accents share their letter's class");
static_assert(char_class_table['z'] == 0 && char_class_table['J'] == 0, "J K W Z have no class");
static_assert(char_class_table['9'] == ClassMask{1} << 31, "the digits take the high bits");
static_assert(bit_count_table[255] == 8);

ClassMask class_mask(unsigned char c) {
    return char_class_table[c];
}

bool classes_equal(unsigned char a, unsigned char b) {
    return char_class_table[a] == char_class_table[b];
}

ClassMask signature(const char* text) {
    ClassMask mask = 0;
    for (; *text != '\0'; ++text)
        mask |= char_class_table[to_uchar(*text)];
    return mask;
}

ClassMask signature(const char* begin, const char* end) {
    ClassMask mask = 0;
    for (; begin < end; ++begin)
        mask |= char_class_table[to_uchar(*begin)];
    return mask;
}

int bit_count(std::uint32_t word) {
    return bit_count_table[word & 0xFF] + bit_count_table[(word >> 8) & 0xFF] +
           bit_count_table[(word >> 16) & 0xFF] + bit_count_table[word >> 24];
}

int signature_difference(ClassMask a, ClassMask b) {
    return bit_count(a ^ b);
}
