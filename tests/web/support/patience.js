// How long a wait for something that will come may take: a page, a reply, a window.
'use strict';

// Long enough for a machine that other builds keep busy; it only turns a hang into a failure
// with a message, and no outcome may hinge on it.
module.exports = { PATIENCE: 300000 };
