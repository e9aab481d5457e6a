"""pyqel: motion planning for robot arms and mobile manipulators."""
from .pyqel import *  # noqa: F401,F403
