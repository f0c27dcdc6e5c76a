"""The board every test of kbxhost uses: the simulated one, clocked by bus
ticks, so that the programs' time moves with the traffic and every run
takes the same buffers."""
import os
import pathlib

import pytest

import kbxhost

BOARD = "sim:clock=bus"


@pytest.fixture
def images() -> pathlib.Path:
    """The simulated board's images (V7X.KBX, KBXTRM.KBX, FIRDEMO.KBX)."""
    return pathlib.Path(os.environ["KBX_TEST_IMAGES"])


@pytest.fixture(autouse=True)
def scratch(tmp_path, monkeypatch):
    """Each test in a folder of its own: a load leaves DASMFILE.FIL there."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def board():
    with kbxhost.open(BOARD) as b:
        yield b
