// Builds spell data blocks for tests: the data head, the command stream, SLZ sub-files, sound records and code modules.
#pragma once
