// Test support: LCD memory images built from pictures, and pictures of LCD
// memory for failure messages (dots for the text line, seven-segment art for
// the number line, lit indicators by name).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using LcdImage = std::array<std::uint64_t, 10>;

LcdImage CurrentLcd();
void SetLcd(const LcdImage &image);

// Which common and segment line carry text dot (x, k).
struct SegmentAddress {
  int common;
  int segment;
};
SegmentAddress TextDotAddress(int x, int k);

// Six strings of 43 characters, '#' for a lit dot.
using TextPicture = std::vector<std::string>;
TextPicture TextLineOf(const LcdImage &image);
// Copy of image with the text dots replaced by the picture.
LcdImage WithTextLine(LcdImage image, const TextPicture &picture);

// Segment flags per number-line position -1..15 (index p + 1).
using NumberFlags = std::array<std::uint16_t, 17>;
NumberFlags NumberLineOf(const LcdImage &image);
LcdImage WithNumberLine(LcdImage image, const NumberFlags &flags);

// Masks of the three areas, per common.
LcdImage TextAreaMask();
LcdImage NumberAreaMask();
LcdImage IndicatorMask();

std::string Picture(const LcdImage &image);

// A test name from a case number and its description.
std::string CaseName(size_t index, const char *description);

// EXPECT_TRUE(SameLcd(expected, actual)) shows both pictures on a mismatch.
::testing::AssertionResult SameLcd(const LcdImage &expected, const LcdImage &actual);
