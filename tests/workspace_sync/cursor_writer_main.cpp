// Moves one user's cursor forward in a loop until killed; other users' entries must survive.
#include <string>

#include "workspace_sync/workspace_cursor.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    for (int64_t id = 1;; ++id)
        qv::workspace_cursor::save_cursor(argv[1], "writer", id);
}
