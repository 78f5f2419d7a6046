// Stand-ins for camp-menu services that the later pages will bring. The menu kinds, the page reset and the
// voice-bank callbacks now live in camp_menu.h and camp_voice.h; the later half's pages are simply not
// registered (the page machine reports each once as not ported and goes back), so nothing is needed here.
#pragma once
