import pyqel


def test_module_loads_from_its_package():
    assert pyqel.__doc__.startswith("pyqel")
    assert pyqel.pyqel.__file__.endswith(".so")
