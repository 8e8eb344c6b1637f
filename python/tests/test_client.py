"""The client and the targets against the real programs: tallix-headless and
tallix-board on the board preset's image (--tallix-target=both)."""

import os
import socket
import stat
import textwrap

import pytest

import tallix

# The display after a won game (7642 on the second try), as tallix-bench lcd
# printed it in the README's session.
WON_IN_TWO_DUMP = ("006516C0000000000144E440000000000000018000000000000000C000000000000000400000000000000000"
                   "000000000144E440000000000145144000000000014D1440000000000155154000000000")


def segments_of_dump(dump):
    """The 400 segments from the dump's twenty 32-bit words, worked out here
    from the dump format: COM r is words 2r (SEG0-31) and 2r + 1 (SEG32-39)."""
    words = [int(dump[8 * i:8 * i + 8], 16) for i in range(20)]
    return [bool((words[2 * common + line // 32] >> (line % 32)) & 1)
            for common in range(10) for line in range(40)]


def test_a_game_to_won(tallix_target):
    target = tallix_target
    target.expect("Number?", 0)
    target.press("4711N")
    target.expect("Too Small", 4711)
    target.keys(42, 54, 52, 63, 31)  # 7642, compare
    target.expect("WON!", 2)
    shown = target.display()
    assert (shown.text, shown.number, shown.indicators) == ("WON!", "2", ())
    assert target.text == "WON!" and target.number == "2" and target.indicators == ()
    lcd = target.lcd
    assert lcd.dump == WON_IN_TWO_DUMP
    assert len(lcd) == 400 and list(lcd) == segments_of_dump(WON_IN_TWO_DUMP)
    assert lcd.segment(0, 6) == lcd[6] and lcd.segment(9, 39) == lcd[399]
    assert target.show() == shown.picture and '  text:   "WON!"' in shown.picture


def test_the_same_keys_show_the_same_display_on_both(tallix_sim, tallix_board):
    for letters in ("9000N", "12b3", "O", "7642N"):
        tallix_sim.press(letters)
        tallix_board.press(letters)
        assert tallix_board.lcd == tallix_sim.lcd, letters


def test_a_failing_expect_carries_both_pictures(tallix_target):
    tallix_target.press("4711N")
    shown = tallix_target.show()
    with pytest.raises(AssertionError) as failure:
        tallix_target.expect("Too Big", 4711)
    message = str(failure.value)
    assert 'expected: text "Too Big", number "4711"' in message
    assert 'shown:    text "Too Small", number "4711"' in message
    expected_part, shown_part = message.split("  shown display:\n")
    assert shown_part == shown
    # The expected picture is the display the game itself draws for "Too Big"
    # over 4711: its dot line as the target shows it after a guess above the
    # target, and the number line it showed for 4711.
    tallix_target.press("9000N")
    too_big = tallix_target.show().splitlines()
    picture = expected_part.split("  expected display:\n")[1].splitlines()
    assert picture[:8] == too_big[:8]
    assert picture[8:11] == shown.splitlines()[8:11]
    assert picture[-2:] == ['  text:   "Too Big"', '  number: "4711"']


def test_wait_lets_time_pass(tallix_target):
    tallix_target.press("4711N")
    if tallix_target.board:
        tallix_target.wait(298_000)  # virtual time: the board is still on
        tallix_target.expect("Too Small", 4711)
        tallix_target.wait(2_000)  # five minutes after the key it switches off
        assert not any(tallix_target.lcd) and tallix_target.text == ""
        tallix_target.press("O")  # ON brings the game back as it was
    else:
        tallix_target.wait(20)  # the simulator has no timer
    tallix_target.expect("Too Small", 4711)


def test_connect_reaches_a_running_target_and_closes(tallix_sim):
    with tallix.connect(pipe_dir=tallix_sim.pipe_dir, pipe=1, timeout=2, bin_dir=tallix_sim.bin_dir) as client:
        client.press("4711N")
    with pytest.raises(tallix.TallixError, match="closed"):
        client.press("1")
    tallix_sim.expect("Too Small", 4711)


def test_a_target_on_another_pipe(tmp_path, request):
    with tallix.start_simulator(tmp_path / "sim", pipe=3, bin_dir=request.config.getoption("--tallix-bin")) as sim:
        assert (tmp_path / "sim" / "pipes" / "Test-Bench3").exists()
        sim.press("7642N")
    # Stopped, it saved the won game in its directory.
    assert (tmp_path / "sim" / "TallixState.bin").stat().st_size == 40


def test_bad_arguments_are_refused(tallix_sim):
    with pytest.raises(tallix.TallixError, match="press 4x"):
        tallix_sim.press("4x")
    with pytest.raises(tallix.TallixError, match="cannot be sent"):
        tallix_sim.keys(84)
    with pytest.raises(ValueError):
        tallix.connect(pipe_dir=tallix_sim.pipe_dir, pipe=6, bin_dir=tallix_sim.bin_dir)
    tallix_sim.expect("Number?", 0)  # nothing reached the game


# ---- targets that cannot start, and time-outs ---------------------------------


@pytest.fixture
def bin_dir(request):
    return request.config.getoption("--tallix-bin")


def test_a_board_on_an_image_that_is_no_image(tmp_path, bin_dir):
    image = tmp_path / "firmware.elf"
    image.write_text("not an image\n")
    with pytest.raises(tallix.TallixError) as failure:
        tallix.start_board(image, tmp_path / "board", bin_dir=bin_dir)
    message = str(failure.value)
    assert message.startswith("tallix-board exited with code ")
    assert "before it offered its pipe; it said:\n    tallix-board: " in message
    assert str(image) in message


def test_a_simulator_whose_pipe_directory_cannot_be_made(tmp_path, bin_dir):
    (tmp_path / "sim").mkdir()
    (tmp_path / "sim" / "pipes").write_text("a file where the pipe directory goes\n")
    with pytest.raises(tallix.TallixError) as failure:
        tallix.start_simulator(tmp_path / "sim", bin_dir=bin_dir)
    assert str(failure.value).startswith("tallix-headless exited with code 1 before it offered its pipe; it said:")
    assert "pipes" in str(failure.value).split("it said:")[1]


def test_a_program_that_is_not_there(tmp_path, bin_dir):
    with pytest.raises(tallix.TallixError, match="cannot start .*no-such-program"):
        tallix.start_simulator(tmp_path / "sim", program=str(tmp_path / "no-such-program"), bin_dir=bin_dir)
    with pytest.raises(tallix.TallixError, match="tallix-bench not found in .*--tallix-bin"):
        tallix.connect(pipe_dir=tmp_path, bin_dir=tmp_path)


def test_a_program_that_never_offers_its_pipe(tmp_path, bin_dir):
    program = tmp_path / "tallix-headless"
    program.write_text(textwrap.dedent("""\
        #!/bin/sh
        echo "starting, but never offering a pipe"
        exec sleep 30
        """))
    program.chmod(0o700)
    with pytest.raises(tallix.TallixError) as failure:
        tallix.start_simulator(tmp_path / "sim", timeout=0.2, program=str(program), bin_dir=bin_dir)
    message = str(failure.value)
    assert message.startswith("tallix-headless did not offer its pipe within 0.4 s")
    assert message.endswith("it said:\n    starting, but never offering a pipe")


def test_no_target_and_a_silent_one_time_out(tmp_path, bin_dir):
    pipes = tmp_path / "pipes"
    pipes.mkdir(mode=0o700)
    with pytest.raises(tallix.TallixError, match="within 0.2 s"):
        tallix.connect(pipe_dir=pipes, timeout=0.2, bin_dir=bin_dir)
    # A server that queues the connection and never takes it: the client's
    # query waits unread, as behind another client.
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as server:
        server.bind(str(pipes / "Test-Bench"))
        os.chmod(pipes / "Test-Bench", stat.S_IRUSR | stat.S_IWUSR)
        server.listen(4)
        with pytest.raises(tallix.TallixError,
                           match="but the pipe is still serving another client: nothing this client sent was read "
                                 "within 0.2 s"):
            tallix.connect(pipe_dir=pipes, timeout=0.2, bin_dir=bin_dir)


def test_a_target_that_ends_badly_is_reported_when_stopped(tmp_path, bin_dir):
    sim = tallix.start_simulator(tmp_path / "sim", bin_dir=bin_dir)
    sim.process.kill()
    sim.process.wait()
    with pytest.raises(tallix.TallixError, match="^tallix-headless was killed by signal 9 when stopped; it said:"):
        sim.stop()


# ---- scenarios ----------------------------------------------------------------------


def test_run_scenario_gives_each_step_and_the_failing_one(tallix_target, tmp_path):
    lines = [
        "# Too big, then a guess that fails, then one that is never run.",
        "press 9000N",
        'expect "Too Big" 9000   # a comment after the step',
        "",
        "press 7642N",
        'expect "WON!" 3',
        'expect "WON!" 2',
    ]
    path = tmp_path / "wrong_count.scenario"
    path.write_text("\n".join(lines) + "\n")
    result = tallix.run_scenario(path, tallix_target)
    assert (result.file, result.result, result.passed, result.steps_run) == (str(path), "failed", False, 4)
    assert [(step.line, step.step, step.result) for step in result.steps] == [
        (2, "press 9000N", "passed"),
        (3, 'expect "Too Big" 9000', "passed"),
        (5, "press 7642N", "passed"),
        (6, 'expect "WON!" 3', "failed"),
        (7, 'expect "WON!" 2', "not run"),
    ]
    assert (result.failure.line, result.failure.step) == (6, 'expect "WON!" 3')
    assert result.failure.detail.endswith(tallix_target.show())  # the display as it then was
    assert result.describe().startswith(f'{path}:6: expect "WON!" 3\n  expected: text "WON!", number "3"\n')

    # The game went on where the scenario left it: won in two, then compared once more.
    path.write_text('expect "WON!" 2\npress N\nexpect "WON!" 3\n')
    again = tallix.run_scenario(path, tallix_target)
    assert again.passed and again.failure is None and [s.result for s in again.steps] == ["passed"] * 3


def test_run_scenario_refuses_a_file_that_breaks_the_grammar(tallix_sim, tmp_path):
    path = tmp_path / "broken.scenario"
    path.write_text("press 12\nkeys 43 84\n")
    with pytest.raises(tallix.TallixError, match=r"broken.scenario:2:9: key code 84 cannot be sent"):
        tallix.run_scenario(path, tallix_sim)
    tallix_sim.expect("Number?", 0)  # nothing ran
