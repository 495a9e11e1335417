// The GL side of the uploads table (assets/uploads.h): textures made,
// replaced and deleted, and the models' buffers, in the current context.
#pragma once

// Installs the table once the GL context is current (it reads the driver's
// version for texture compression); remove it before the context goes.
void gl_uploads_install();
void gl_uploads_remove();
