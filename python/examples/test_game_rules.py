"""The game's rules, one test on the simulator and the real image alike.

    pytest python/examples --tallix-target=both

Each test gets a fresh target (a fresh game: its first target is 7642).
"""

import pytest

FIRST_TARGET = 7642
# The targets of the new games that follow, each picked from the one before.
NEXT_TARGETS = (9984, 4518, 3356)


@pytest.mark.parametrize("guess, answer", [
    (0, "Too Small"),
    (FIRST_TARGET - 1, "Too Small"),
    (FIRST_TARGET + 1, "Too Big"),
    (4294967295, "Too Big"),
])
def test_a_wrong_guess_is_answered_and_stays_shown(tallix_target, guess, answer):
    tallix_target.press(f"{guess}N")
    tallix_target.expect(answer, guess)


def test_winning_shows_the_number_of_comparisons(tallix_target):
    tallix_target.press("9000N")
    tallix_target.press("12N")
    tallix_target.press(f"{FIRST_TARGET}N")
    tallix_target.expect("WON!", 3)
    tallix_target.press("N")  # comparing again still wins, and counts
    tallix_target.expect("WON!", 4)


def test_each_new_game_picks_the_next_target(tallix_target):
    tallix_target.press(f"{FIRST_TARGET}N")
    for tries, target in enumerate(NEXT_TARGETS, start=1):
        tallix_target.press("O")  # after a win: a new game
        tallix_target.expect("Number?", 0)
        tallix_target.press(f"{target}N")
        tallix_target.expect("WON!", 1)


def test_the_entry_takes_up_to_ten_digits_that_fit_in_32_bits(tallix_target):
    tallix_target.press("4294967295")
    tallix_target.expect("Number?", 4294967295)
    tallix_target.press("7")  # one more digit does not fit: dropped
    tallix_target.expect("Number?", 4294967295)
    tallix_target.press("O42949672965")  # cleared; after 429496729 a 6 is dropped, a 5 taken
    tallix_target.expect("Number?", 4294967295)


def test_backspace_and_clear_edit_only_the_entry(tallix_target):
    tallix_target.press("123b")
    tallix_target.expect("Number?", 12)
    tallix_target.press("O")
    tallix_target.expect("Number?", 0)
    tallix_target.press("5000N" "b")  # no effect after a comparison
    tallix_target.expect("Too Small", 5000)
    tallix_target.press("8")  # a digit starts a new entry: same target, same count
    tallix_target.press(f"b{FIRST_TARGET}N")
    tallix_target.expect("WON!", 2)
